// Ghost removal: where something moved between the frames of a bracket, every frame but one is
// kept out of the merge there, so a moving person or car appears once, sharp, instead of as
// semi-transparent copies.
//
// Stated plainly, for ranks 0 .. n - 1 (darkest first, all of one size):
//   reference    r   = the rank with most well-exposed pixels (brightest channel within
//                      GhostWellLow .. GhostWellHigh) on a lattice of every GhostLatticeStep-th
//                      row and column; of equal counts the one nearest the middle rank (n / 2).
//                      The reference keeps its weight everywhere, so it should be the frame that
//                      covers the most of the picture well by itself.
//   judge        j(p) = r at pixel p, unless r's brightest channel is clipped there
//                      (>= GhostClipNear: then the nearest darker rank that is not) or r is black
//                      there (brightest channel <= GhostDarkNear: then the nearest brighter rank
//                      that is not); r itself when no rank qualifies.
//   prediction   for each ordered pair of ranks (j, k) and channel c, what rank k shows where
//                      rank j shows the value a: the distribution of k's samples over the pixels
//                      of a lattice (about GhostSamplePoints of them) where j's sample is a, its
//                      median and its 16th and 84th percentiles (values of a with fewer than
//                      GhostMinSamples pixels pool their neighbours until they have them). This
//                      is the composition of the camera's response, the exposure ratio and the
//                      inverse response, measured instead of assumed: on real JPEGs a power-law
//                      response with the nominal ratio misses by more than the noise over much
//                      of the picture, the measured one does not. What moved covers too little of
//                      the picture to shift a median.
//   interval     [median - GhostSpreads (median - p16) - GhostMarginCodes,
//                 median + GhostSpreads (p84 - median) + GhostMarginCodes]: the spread is the
//                      noise of the prediction as the bracket itself shows it, so the interval
//                      widens where one frame's code value stands for many of the other's (the
//                      dark end of a brighter frame predicted from a darker one) and narrows where
//                      a frame is clipped (every sample 255: the interval holds 255 and only
//                      values near it).
//   disagrees    rank k at pixel p: in some channel its sample lies outside the intervals of
//                      all the judge's samples in the 3 x 3 pixels around p (Low of the least,
//                      High of the largest, the intervals made monotonic in the judge's value
//                      by widening), or all those samples lie outside the interval that k's
//                      sample predicts for the judge. Both ways round: an object of a colour
//                      found nowhere else owns its values' predictions in the frame that shows
//                      it (a disc in the reference over a wall predicts the wall), while the wall
//                      that another frame shows there predicts the wall's values for the reference. Misregistration of up to a pixel and the ringing of JPEG
//                      along an edge then stay within it: tested pixel by pixel, the edges and
//                      fine texture of a static, registered real bracket flagged 13 % and 19 %
//                      of two of its frames. The judge never disagrees.
//   flagged      block B of GhostBlock x GhostBlock pixels, rank k: at least GhostBlockVotes of
//                      its pixels disagree (noise and JPEG ringing along an edge flag nothing).
//   dilated      D_k = the largest flag within GhostDilateBlocks blocks (a square), so the mask
//                      covers the soft edge of what moved and the blocks it touched too little to
//                      be flagged.
//   feathered    F_k = the mean of D_k over (2 GhostFeatherBlocks + 1)^2 blocks, one pass along
//                      rows and one along columns.
//   mask         m_k = 1 - F_k at the block centres, bilinear between them (clamped at the
//                      borders): 0 over what moved and at least a block around it, 1 far from it,
//                      a ramp of several blocks between: no seam.
//
// The merges multiply each rank's weight at a pixel by m_k there. Where the multiplied weights
// of a pixel add up to 0 while its own weights did not, the pixel takes the reference's own
// estimate (MergeRowWeighted, NaturalMergeRowWeighted).
//
// Every block row is computed from its own pixels and every filter pass writes values that
// depend on its input only, so the masks have the same bits for any number of threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hdr/ExposureOrder.h"
#include "hdr/GhostReport.h"

namespace morvik {

constexpr int GhostBlock = 4;              // pixels on a side of a mask block
constexpr int GhostBlockVotes = 8;         // disagreeing pixels of 16 that flag a block
constexpr int GhostDilateBlocks = 3;
constexpr int GhostFeatherBlocks = 2;
constexpr int GhostDarkNear = 5;           // a judge this dark or clipped hands over to the next rank
constexpr int GhostClipNear = 245;
constexpr double GhostSpreads = 3.0;       // spreads of the prediction that the interval allows
constexpr int GhostMarginCodes = 3;        // and code values beside them
constexpr double GhostSamplePoints = 1048576.0;
constexpr std::int64_t GhostMinSamples = 32;
constexpr int GhostLatticeStep = 4;
constexpr int GhostWellLow = 32, GhostWellHigh = 224;  // a well-exposed pixel, for the reference

// The intervals of every ordered pair of ranks: for judge j, rank k, channel c and the judge's
// value a, rank k's samples within [Low, High] agree.
struct TGhostIntervals {
    int Count = 0;
    std::vector<std::int16_t> Low, High;  // ((j * Count + k) * 3 + c) * 256 + a
    std::vector<unsigned char> Median;    // the prediction itself, indexed alike (a itself for j = k)

    std::size_t At(int j, int k, int c) const { return ((std::size_t(j) * std::size_t(Count) + std::size_t(k)) * 3 + std::size_t(c)) * 256; }
};

TGhostIntervals GhostIntervalsFor(const TSourceHdrBitmap* ranks, int count);

// j(p) at the pixel at byte offset `at` of the ranks' rows.
int GhostJudge(const unsigned char* const* rows, int count, int reference, std::size_t at);

// The reference rank (see above) of `count` ranks.
int GhostReference(const TSourceHdrBitmap* ranks, int count);

// The masks of a bracket at block resolution, and the multiplier of each rank at each pixel.
class TGhostWeights {
public:
    TGhostWeights() = default;
    // All masks 1: a bracket whose ranks all take part everywhere; each rank predicted to show
    // the judge's own samples, and every sample agreeing.
    TGhostWeights(int count, std::int32_t width, std::int32_t height, int reference);

    int Count() const { return Count_; }
    int Reference() const { return Reference_; }
    std::int32_t Width() const { return Width_; }
    std::int32_t Height() const { return Height_; }
    std::int32_t BlocksX() const { return BlocksX_; }
    std::int32_t BlocksY() const { return BlocksY_; }

    // m_k at block (bx, by), and writable for the stage.
    float& Block(int k, std::int32_t bx, std::int32_t by) {
        return Masks_[(std::size_t(k) * std::size_t(BlocksY_) + std::size_t(by)) * std::size_t(BlocksX_) + std::size_t(bx)];
    }
    float Block(int k, std::int32_t bx, std::int32_t by) const {
        return Masks_[(std::size_t(k) * std::size_t(BlocksY_) + std::size_t(by)) * std::size_t(BlocksX_) + std::size_t(bx)];
    }

    // m_k for the `Width()` pixels of row y into `out`.
    void Row(int k, std::int32_t y, float* out) const;

    // The share of the picture's blocks where rank k's mask is below 1/2.
    double MaskedShare(int k) const;

    // What rank k would show at the pixel at byte offset `at` of the rows of all ranks (`rows`),
    // predicted from the pixel's judge: the median of the judge's value in each channel, into
    // `out` (R, G, B). The judge's own samples for k = j(p).
    void Predict(const unsigned char* const* rows, std::size_t at, int k, unsigned char* out) const;

    TGhostIntervals Intervals;  // set by FindGhosts

private:
    int Count_ = 0, Reference_ = 0;
    std::int32_t Width_ = 0, Height_ = 0, BlocksX_ = 0, BlocksY_ = 0;
    std::vector<float> Masks_;
};

// The whole stage on `count` ranks (darkest first, all of one size, compact R, G, B;
// std::invalid_argument otherwise).
TGhostWeights FindGhosts(const TSourceHdrBitmap* ranks, int count);

TGhostReport GhostReportOf(const TGhostWeights& weights, double seconds);

}  // namespace morvik
