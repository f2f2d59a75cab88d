// Ghost removal: where something moved between the frames of a bracket, every frame but one is
// kept out of the merge there, so a moving person or car appears once, sharp, instead of as
// semi-transparent copies.
//
// Stated plainly, for ranks 0 .. n - 1 (darkest first, all of one size), each first reduced to
// the rounded means of its GhostBlock x GhostBlock blocks (per channel), on which the stage works:
// averaging sixteen pixels takes a quarter of the noise out of the test and lets it run on a
// sixteenth of the pixels, and what moved covers several blocks anyway.
//   reference    r   = the rank with most well-exposed blocks (brightest channel within
//                      GhostWellLow .. GhostWellHigh); of equal counts the one nearest the middle
//                      rank (n / 2). The reference keeps its weight everywhere, so it should be
//                      the frame that covers the most of the picture well by itself.
//   judge        j(b) = r at block b, unless r's brightest channel is clipped there
//                      (>= GhostClipNear: then the nearest darker rank that is not) or r is black
//                      there (brightest channel <= GhostDarkNear: then the nearest brighter rank
//                      that is not); r itself when no rank qualifies.
//   prediction   for each ordered pair of ranks (j, k) and channel c, what rank k shows where
//                      rank j shows the value a: the distribution of k's block means over the
//                      blocks (a lattice of about GhostSamplePoints of them) where j's is a, its
//                      median and its 16th and 84th percentiles (values of a with fewer than
//                      GhostMinSamples blocks pool their neighbours until they have them). This
//                      is the composition of the camera's response, the exposure ratio and the
//                      inverse response, measured instead of assumed: on a static, registered real
//                      bracket, a power-law response with the nominal ratio (a tolerance of 0.3 in
//                      ln radiance plus three times the noise) flagged 59 % and 70 % of two frames,
//                      the measured prediction well under 1 %. What moved seldom covers enough of the
//                      picture to move a median, but a uniform object owns its one value's
//                      (its blocks can outnumber that value's elsewhere): the test's intervals
//                      widen there, and the hand-over (below) is measured again without it.
//   interval     [median - GhostSpreads (median - p16) - GhostMarginCodes,
//                 median + GhostSpreads (p84 - median) + GhostMarginCodes]: the spread is the
//                      noise of the prediction as the bracket itself shows it, so the interval
//                      widens where one frame's code value stands for many of the other's (the
//                      dark end of a brighter frame predicted from a darker one) and narrows where
//                      a frame is clipped (every sample 255: the interval holds 255 and only
//                      values near it). A predicting value at or above GhostClipNear bounds the
//                      scene from below only, so its interval reaches up without end and down to
//                      that of the value just below GhostClipNear; one at or below GhostDarkNear
//                      likewise downwards. The intervals are then made monotonic in a by widening
//                      (Low(a) the least Low at a and above, High(a) the largest at a and below).
//   disagrees    rank k at block b (flagged): in some channel its mean lies outside the
//                      intervals of all the judge's means in the 3 x 3 blocks around b (Low of
//                      the least, High of the largest), or all those means lie outside the
//                      interval that k's mean predicts for the judge. The neighbourhood keeps
//                      misregistration of a few pixels and the ringing of JPEG along an edge
//                      within the test: without it, pixel by pixel, the edges and fine texture
//                      of a static, registered real bracket flagged 13 % and 19 % of two of its
//                      frames. Both ways round: an object of a colour found nowhere else owns its
//                      values' predictions in the frame that shows it (a disc in the reference
//                      over a wall predicts the wall), while the wall that another frame shows
//                      there predicts the wall's values for the reference. The judge never
//                      disagrees.
//   kept         a flag with fewer than GhostNeighbourFlags flags in its 3 x 3 blocks (itself
//                      included) goes: what moved covers several blocks, noise flags lone ones.
//   dilated      D_k = the largest flag within GhostDilateBlocks blocks (a square), so the mask
//                      covers the soft edge of what moved and the blocks it touched too little to
//                      be flagged.
//   feathered    F_k = the mean of D_k over (2 GhostFeatherBlocks + 1)^2 blocks, one pass along
//                      rows and one along columns.
//   mask         m_k = 1 - F_k at the block centres, bilinear between them (clamped at the
//                      borders): 0 over what moved and at least a block around it, 1 far from it,
//                      a ramp of several blocks between: no seam.
//
//   handed over  what the specified merge is given for a masked rank k where j(p) shows v: for
//                      each ordered pair, the medians of k's block means given j's measured again
//                      over the blocks where both masks are 1, the three channels pooled into one
//                      curve, made non-decreasing in the judge's value (adjacent violators pooled,
//                      each value weighing its own blocks), applied to each channel of v. Measured
//                      with what moved, a uniform object of one value owns that value's median
//                      (a grey disc over a wall in the reference predicted the wall that the others
//                      show behind it, and values next to the disc's predicted otherwise); per
//                      channel, the curves of a coloured scene differ, so a grey took a colour.
//
// The merges multiply each rank's weight at a pixel by m_k there. Where the multiplied weights
// of a pixel add up to 0 while its own weights did not, the pixel takes the reference's own
// estimate (MergeRowWeighted, NaturalMergeRowWeighted).
//
// Every block row is computed from its own pixels and every filter pass writes values that
// depend on its input only, so the masks have the same bits for any number of threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "hdr/ExposureOrder.h"
#include "hdr/GhostReport.h"

namespace morvik {

constexpr int GhostBlock = 4;              // pixels on a side of a mask block
static_assert(GhostBlock % 2 == 0, "a block's centre lies between two pixels");
constexpr int GhostNeighbourFlags = 3;
constexpr int GhostDilateBlocks = 3;
constexpr int GhostFeatherBlocks = 2;
constexpr int GhostDarkNear = 5;           // a judge this dark or clipped hands over to the next rank
constexpr int GhostClipNear = 245;
constexpr double GhostSpreads = 3.0;       // spreads of the prediction that the interval allows
constexpr int GhostMarginCodes = 3;        // and code values beside them
constexpr double GhostSamplePoints = 262144.0;
constexpr std::int64_t GhostMinSamples = 32;
constexpr int GhostWellLow = 32, GhostWellHigh = 224;  // a well-exposed pixel, for the reference
// The stage's teams of threads have at most this many: its heavy pass reads the frames once and
// is bound by memory beyond a few threads (4 and 8 took the same time at 24 MP), while each of
// its few synchronised steps waits for the last thread of its team, on a busy machine for the one
// that the system ran last (15 threads took four times as long as 8 at a load average of 90).
constexpr int GhostMostThreads = 8;

// The threads of the stage's teams: OpenMP's number, at most GhostMostThreads.
int GhostThreads();

// The intervals of every ordered pair of ranks: for judge j, rank k, channel c and the judge's
// value a, rank k's values within [Low, High] agree. GhostIntervalsFor measures them on any
// pictures of one size (the stage gives it the block means).
struct TGhostIntervals {
    int Count = 0;
    std::vector<std::int16_t> Low, High;  // ((j * Count + k) * 3 + c) * 256 + a
    std::vector<unsigned char> Median;    // the prediction itself, indexed alike (a itself for j = k)

    std::size_t At(int j, int k, int c) const { return ((std::size_t(j) * std::size_t(Count) + std::size_t(k)) * 3 + std::size_t(c)) * 256; }
};

TGhostIntervals GhostIntervalsFor(const TSourceHdrBitmap* ranks, int count);

// The predictions (Median) of `weights.Intervals` measured again on the block means `blocks`
// from the blocks where both ranks of a pair have masks 1 (values with too few of them keep the
// first measurement), so that what moved takes no part in what the merge is handed: a uniform
// object of one value owns that value's median otherwise.
class TGhostWeights;
void RemeasurePredictions(const TSourceHdrBitmap* blocks, int count, TGhostWeights& weights);

// j at the pixel (or block mean) at byte offset `at` of the ranks' rows.
int GhostJudge(const unsigned char* const* rows, int count, int reference, std::size_t at);

// Whether a pixel (or block mean) counts as well exposed for the choice of the reference.
inline bool GhostWellExposed(const unsigned char* px) {
    const int m = std::max(px[0], std::max(px[1], px[2]));
    return m >= GhostWellLow && m <= GhostWellHigh;
}

// The reference rank (see above) of `count` ranks (of block means, or of any pictures), and the
// same from each rank's count of well-exposed pixels.
int GhostReference(const TSourceHdrBitmap* ranks, int count);
int GhostReferenceOf(const std::int64_t* wellExposed, int count);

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
    // The same in two steps: the masks of row y at the centres of the block columns
    // (`BlocksX()` values), then pixel x's mask from those. A pixel's mask is exactly 1 where both
    // block columns it lies between (ColumnsOf) are 1.
    void Columns(int k, std::int32_t y, float* column) const { Columns(k, y, column, 0, BlocksX_); }
    // Only block columns [from, to) of them.
    void Columns(int k, std::int32_t y, float* column, std::int32_t from, std::int32_t to) const;
    // The two block rows that pixel row y lies between.
    void RowsOf(std::int32_t y, std::int32_t& b0, std::int32_t& b1) const;
    float FromColumns(const float* column, std::int32_t x) const;
    void ColumnsOf(std::int32_t x, std::int32_t& b0, std::int32_t& b1) const;
    // The pixels whose first block column (b0 of ColumnsOf) is b: [SegmentStart(b), SegmentStart(b + 1)).
    std::int32_t SegmentStart(std::int32_t b) const {
        if (b <= 0) return 0;
        if (b >= BlocksX_) return Width_;
        return std::min(Width_, b * GhostBlock + GhostBlock / 2);
    }

    // The blocks outside of which rank k's mask is exactly 1: [x0, x1] x [y0, y1] (x1 < x0 when it
    // is 1 everywhere). The whole picture unless the stage narrowed it (SetChanged).
    void Changed(int k, std::int32_t& x0, std::int32_t& y0, std::int32_t& x1, std::int32_t& y1) const {
        const std::int32_t* b = Changed_.data() + std::size_t(k) * 4;
        x0 = b[0], y0 = b[1], x1 = b[2], y1 = b[3];
    }
    void SetChanged(int k, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
        std::int32_t* b = Changed_.data() + std::size_t(k) * 4;
        b[0] = x0, b[1] = y0, b[2] = x1, b[3] = y1;
    }

    // The share of the picture's blocks where rank k's mask is below 1/2.
    double MaskedShare(int k) const;

    // What rank k would show at the pixel at byte offset `at` of the rows of all ranks (`rows`),
    // predicted from the pixel's judge: the handed-over curve (above) of each of the judge's channels, into
    // `out` (R, G, B). The judge's own samples for k = j(p).
    void Predict(const unsigned char* const* rows, std::size_t at, int k, unsigned char* out) const;

    TGhostIntervals Intervals;  // set by FindGhosts

private:
    int Count_ = 0, Reference_ = 0;
    std::int32_t Width_ = 0, Height_ = 0, BlocksX_ = 0, BlocksY_ = 0;
    std::vector<float> Masks_;
    std::vector<std::int32_t> Changed_;
};

// The whole stage on `count` ranks (darkest first, all of one size, compact R, G, B;
// std::invalid_argument otherwise).
TGhostWeights FindGhosts(const TSourceHdrBitmap* ranks, int count);

TGhostReport GhostReportOf(const TGhostWeights& weights, double seconds);

}  // namespace morvik
