// The tone-mapping operator: base/detail split of the log luminance, colour restored from the
// per-pixel ratios, dark/bright colour balance, normalisation into [0, outputScale]. Its steps
// for one pixel are stated in ToneMapPixel.h.
#pragma once

#include <cstddef>

#include "filter/BilateralFilteredIntensity.h"
#include "planes/UniversalBmp.h"

namespace morvik {

class TToneMapTileCache;

// Reads Gamma, the eight colour factors, Strength and Filtered of `object`; `logPlane` is the
// log-intensity plane of Filtered's size. `colourPlane` holds the colour ratios on entry and the
// tone-mapped colour on return (a colour plane of another size or layout is first re-allocated
// as a compact W x H x 3 plane). Raises "Floating point division by zero" (before writing the
// normalised values) when the darkest and brightest output values coincide, and
// std::invalid_argument when logPlane and Filtered are not compact one-channel planes of one
// size. An empty Filtered plane maps nothing.
void ToneMap(const BilateralFilteredIntensity& object, const TUniversalBmpBase<float>& logPlane,
             TUniversalBmpBase<float>& colourPlane, float outputScale, bool colourCorrect);

// What ToneMap derives from the whole picture before it stores a value: the extremes of its two
// scans, the saturation exponent, and the black point and scale of the normalisation.
struct TToneMapScan {
    float MinT = 0, MinL = 0, InvRangeL = 1;
    bool ColourCorrect = false, ColourAdjust = false;
    float SaturationExponent = 1;
    float Lowest = 0, K = 1, OutputScale = 1;
};

// Both scans of ToneMap over the colour ratios of `ratios` (a compact W x H x 3 plane of
// Filtered's size, left unchanged). Raises what ToneMap raises, and std::invalid_argument for
// planes of other sizes or layouts, an empty picture included. With `cache` given, the tile bounds
// of the scans are kept there across calls (ToneMapTileCache.h); the scan found is the same.
TToneMapScan ScanToneMap(const BilateralFilteredIntensity& object, const TUniversalBmpBase<float>& logPlane,
                         const TUniversalBmpBase<float>& ratios, float outputScale, bool colourCorrect,
                         TToneMapTileCache* cache = nullptr);

// ScanToneMap for a caller that needs the colour ratios no more: the second scan, which forms
// every pixel's tone-mapped colour C before its normalisation anyway, stores it over the pixel's
// ratios in `colourPlane`, so that the final values are made from C alone (MapStoredToneMapToBgr)
// without forming C again. The scan found is ScanToneMap's. The plane's ratios are gone on return,
// also when it raises the division by zero (the planes' sizes and layouts are refused before
// anything is stored).
TToneMapScan ScanToneMapStoringColour(const BilateralFilteredIntensity& object, const TUniversalBmpBase<float>& logPlane,
                                      TUniversalBmpBase<float>& colourPlane, float outputScale, bool colourCorrect);

// The final R, G, B of pixels [first, first + count) in storage order, exactly the values that
// ToneMap stores there, from the ratios at `ratios` (the whole plane's buffer) into `out`
// (3 x count floats; `out` may be the pixels' own ratios). Any thread may map any run.
void MapToneMapPixels(const BilateralFilteredIntensity& object, const TUniversalBmpBase<float>& logPlane,
                      const float* ratios, const TToneMapScan& scan, std::size_t first, std::size_t count,
                      float* out);

// The same pixels as bytes of a 24-bit picture, B, G, R per pixel into `bgr` (3 x count bytes):
// each value that MapToneMapPixels gives, truncated by TruncateBitsToByte.
void MapToneMapPixelsToBgr(const BilateralFilteredIntensity& object, const TUniversalBmpBase<float>& logPlane,
                           const float* ratios, const TToneMapScan& scan, std::size_t first, std::size_t count,
                           unsigned char* bgr);

// The bytes of MapToneMapPixelsToBgr from the values C that ScanToneMapStoringColour left at
// `colours` (the whole plane's buffer): each normalised with `scan` and truncated by
// TruncateBitsToByte, B, G, R per pixel into `bgr`. Any thread may map any run.
void MapStoredToneMapToBgr(const float* colours, const TToneMapScan& scan, std::size_t first, std::size_t count,
                           unsigned char* bgr);

// Mantiuk's saturation exponent for a given strength: (1 + k1) ck / (1 + k1 ck), ck = (1 - strength)^0.8552.
float MantiukSaturationExponent(float strength);

}  // namespace morvik
