// Bounds of the tone mapper's inputs over square tiles of the picture, and what they bound further
// on: the compressed log intensity t and the values C of every pixel of a tile. The scans of a
// picture (ToneMap.cpp) use them to scan exactly only the tiles that can hold an extreme.
//
// The bounds are those of the formulas of ToneMapPixel.h in exact arithmetic, widened by margins
// that hold every rounding of the computed values: the computed C of each pixel lies between them.
// In exact arithmetic, with the ratios' luminance lambda = 0.299 K_R + 0.587 K_G + 0.114 K_B and the
// detail D = L - F,
//   t   = (1 - Strength) L + Strength D
//   Y   = 2^((t - minT) Gamma)
//   C   = K Y                                              without the blend, and with it
//   C   = Y (Dark v + Bright w) (lambda (1 - sat) + K sat)   (the luminance of K Y is lambda Y)
// and each factor is bounded from the tile's bounds of L, D, K and lambda at the ends of its
// interval (a product of intervals at their corners). The margins: 2^-20 of the magnitudes that a
// step's roundings are relative to (each rounding to float is within 2^-24 of them, to double
// within 2^-53), and 2^-14 relative for Y, whose table cuts the exponent down by less than 2^-16
// (a factor of 1 - 1.06e-5) on top of the roundings of t and e (a factor of at most 1 + 5.3e-6 up
// to an exponent of 127). The bounds need a strength >= 0, a gamma > 0 and colour factors >= 0
// (which fix the direction of each step), finite inputs, and exponents below 127; the functions
// refuse everything else.
#pragma once

#include <cstddef>

#include "tonemap/ToneMapPixel.h"

namespace morvik {

// Tiles are TileSide x TileSide pixels (fewer at the right and bottom edges).
constexpr int TileSide = 32;

// The smallest and the largest L, D = L - F (in float), lambda (in float, as
// (0.299f K_R + 0.587f K_G) + 0.114f K_B) and ratio of each channel over the pixels of a tile.
// (F itself is bounded from them: |F| <= |L| + |D| (1 + 2^-23).)
struct TTileBounds {
    float lowL, highL, lowD, highD, lowLum, highLum;
    float lowK[3], highK[3];
};

// Bounds that no value is inside: the start of a tile's bounds before its first pixel.
TTileBounds EmptyTileBounds();

// The bounds of the tiles of one row of tiles: rows y0 <= y < y1 (y1 - y0 <= TileSide) of the
// planes L, F and K (three ratios per pixel), compact and `width` pixels wide, into tiles[0 ..
// (width + TileSide - 1) / TileSide), which are widened. Returns false, the bounds meaning nothing,
// where any L, D, lambda or ratio is not finite (so also where an F is not, or where D or lambda
// overflows).
bool MeasureTileRow(const float* L, const float* F, const float* K, std::size_t width, std::size_t y0,
                    std::size_t y1, TTileBounds* tiles);
// The same with AVX2 (ToneMapTilesAvx2.cpp, only where UseAvx2() holds): the same answer and the
// same bounds as values (where a bound is 0 its sign may differ).
bool MeasureTileRowAvx2(const float* L, const float* F, const float* K, std::size_t width, std::size_t y0,
                        std::size_t y1, TTileBounds* tiles);

// Whether the settings let the bounds decide: no Mantiuk correction, strength >= 0, gamma > 0,
// every colour factor >= 0, all finite.
bool TileBoundsApply(const ToneMapInputs& in);

// A value that no computed t of the tile is below.
double LowestCompressedLogOf(const TTileBounds& bounds, float strength);

// Values that no computed C of the tile (any channel, before the normalisation) is below
// (`lowest`) or above (`highest`), for the scalars of `in` (minT, and with the blend minL and
// invRangeL, must be the picture's). Returns false, deciding nothing, where a bound is not finite
// or an exponent could reach 127.
bool TileColourBounds(const TTileBounds& bounds, const ToneMapInputs& in, double& lowest, double& highest);

}  // namespace morvik
