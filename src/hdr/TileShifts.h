// Where a frame shows each tile of the reference, to a fraction of a pixel: the tiles of a grid
// over the reference grey picture are compared with the frame's grey picture at whole-pixel
// offsets around a predicted placement, by normalised cross-correlation (zero mean, unit
// variance within the tile, so a frame's other exposure changes nothing where the camera's
// response is near to affine across one tile); the best offset is then moved by a parabola
// through it and its two neighbours, across and down.
//
// Normalised cross-correlation rather than the threshold bitmaps' difference counts: the counts
// fall off like |offset|, a V whose vertex a parabola places badly, and they keep one bit of each
// value; the correlation of grey values peaks smoothly, like the picture's own autocorrelation.
//
// A parabola through whole-pixel samples is pulled towards the nearest whole pixel (by up to
// about 0.2 pixel on the sample scene at a quarter-pixel offset). With `polish`, the offset is
// moved AlignPolishRounds times more by a parabola through correlations one pixel either side of
// the current offset, the frame read there by bilinear interpolation in double.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hdr/FrameTransform.h"
#include "hdr/MedianThresholdBitmap.h"
#include "hdr/TileSumsAvx2.h"

namespace morvik {

constexpr int AlignTileSide = 32;        // pixels of a tile at every level
constexpr int AlignMaxTiles = 1024;      // tiles of one grid at most (more average out the tiles' errors)
constexpr double AlignTileContrast = 3.0;   // grey levels of standard deviation a tile needs
constexpr double AlignTileClipped = 0.25;   // share of values at 0 .. 2 or 253 .. 255 a tile may have
constexpr double AlignTilePeak = 0.7;       // correlation the best offset must reach
constexpr int AlignPolishRounds = 2;

// One tile's match, in pixel indices of the plane searched: the reference tile's centre and
// where the frame shows it.
struct TTileMatch {
    double X = 0, Y = 0, FrameX = 0, FrameY = 0;
    double Peak = 0;  // the correlation at the best whole-pixel offset
};

// Over a tile of AlignTileSide x AlignTileSide values (rows `referenceStride` and `frameStride`
// apart): of the frame's values v their sum, the sum of their squares, how many are clipped
// (v <= 2 or v >= 253), and the sum of v times the reference's value. Where UseAvx2() holds, by
// TileSumsAvx2.h (the same integers).
TTileSums TileSums(const std::uint8_t* reference, std::size_t referenceStride, const std::uint8_t* frame,
                   std::size_t frameStride);

// The tiles of the grid on `reference` (tiles max(AlignTileSide / 2, sqrt(W H / AlignMaxTiles))
// apart, so on small levels they overlap by half, as many as fit, the grid centred) that have
// contrast, are not clipped and find a clear peak in `frame` (the same size). Each tile's search is centred on the whole-pixel offset
// nearest to where `predicted` (for pictures of this plane's size) puts the tile's centre and
// reaches `reach` pixels plus what a turn of `turnDegrees` moves the tile at its distance from
// the centre. In grid order; the same for any number of threads.
std::vector<TTileMatch> MatchTiles(const TGreyPlane& reference, const TGreyPlane& frame,
                                   const TFrameTransform& predicted, int reach, double turnDegrees, bool polish);

// The same search one tile at a time, so that the tiles of several frames can share one parallel
// loop: Match(t) for t in 0 .. Tiles() - 1 (on any threads, in any order) gives each tile's match
// or false, and MatchTiles keeps those of true in grid order.
class TTileSearch {
public:
    TTileSearch(const TGreyPlane& reference, const TGreyPlane& frame, const TFrameTransform& predicted, int reach,
                double turnDegrees, bool polish);
    int Tiles() const { return Columns_ * Rows_; }
    bool Match(int tile, TTileMatch& match) const;

private:
    const TGreyPlane& Reference_;
    const TGreyPlane& Frame_;
    TFrameMapping Mapping_;
    int Reach_;
    double Turn_;
    bool Polish_;
    int Spacing_ = 1, Columns_ = 0, Rows_ = 0, MarginX_ = 0, MarginY_ = 0;
};

}  // namespace morvik
