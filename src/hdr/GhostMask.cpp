// Ghost removal's masks, as GhostMask.h states them.
#include "hdr/GhostMask.h"

#include "hdr/GhostBlockMeans.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <type_traits>


namespace morvik {

namespace {

inline int BrightestChannel(const unsigned char* px) { return std::max(px[0], std::max(px[1], px[2])); }

}  // namespace

int GhostThreads() { return std::min(omp_get_max_threads(), GhostMostThreads); }

int GhostJudge(const unsigned char* const* rows, int count, int reference, std::size_t at) {
    const int m = BrightestChannel(rows[reference] + at);
    if (m >= GhostClipNear) {
        for (int k = reference - 1; k >= 0; --k)
            if (BrightestChannel(rows[k] + at) < GhostClipNear) return k;
    } else if (m <= GhostDarkNear) {
        for (int k = reference + 1; k < count; ++k)
            if (BrightestChannel(rows[k] + at) > GhostDarkNear) return k;
    }
    return reference;
}

namespace {

// The judge's smallest and largest sample of each channel over the 3 x 3 pixels around (x, y),
// clamped at the picture's edges.
void Neighbourhood(const TUniversalBmpBase<unsigned char>& judge, std::int32_t x, std::int32_t y, int* least,
                   int* most) {
    int l0 = 255, l1 = 255, l2 = 255, m0 = 0, m1 = 0, m2 = 0;
    const std::int32_t x0 = std::max(x - 1, 0), x1 = std::min(x + 1, judge.Width - 1);
    const std::int32_t y0 = std::max(y - 1, 0), y1 = std::min(y + 1, judge.Height - 1);
    for (std::int32_t yy = y0; yy <= y1; ++yy) {
        const unsigned char* row = judge.Row(yy);
        for (std::int32_t xx = x0; xx <= x1; ++xx) {
            const unsigned char* v = row + std::size_t(xx) * 3;
            l0 = std::min(l0, int(v[0])), m0 = std::max(m0, int(v[0]));
            l1 = std::min(l1, int(v[1])), m1 = std::max(m1, int(v[1]));
            l2 = std::min(l2, int(v[2])), m2 = std::max(m2, int(v[2]));
        }
    }
    least[0] = l0, least[1] = l1, least[2] = l2;
    most[0] = m0, most[1] = m1, most[2] = m2;
}

// Whether rank k's sample `vk` lies, in some channel, outside the intervals of every value that
// the judge j shows around the pixel (from `least` to `most`), or all of those values outside the
// interval of k's sample.
bool Disagrees(const TGhostIntervals& intervals, const unsigned char* vk, int k, const int* least, const int* most,
               int j) {
    for (int c = 0; c < 3; ++c) {
        const std::size_t forward = intervals.At(j, k, c);
        if (vk[c] < intervals.Low[forward + std::size_t(least[c])] || vk[c] > intervals.High[forward + std::size_t(most[c])])
            return true;
        const std::size_t back = intervals.At(k, j, c) + vk[c];
        if (most[c] < intervals.Low[back] || least[c] > intervals.High[back]) return true;
    }
    return false;
}

// The smallest value b whose cumulative count reaches `share` of `total` (share in percent).
int Percentile(const std::int64_t* column, std::int64_t total, int share) {
    std::int64_t sum = 0;
    for (int b = 0; b < 256; ++b) {
        sum += column[b];
        if (sum * 100 >= total * share) return b;
    }
    return 255;
}

// The judge's values a - d .. a + d of a joint histogram (judge's value by row) pooled into
// `column`, d as small as gives GhostMinSamples samples; returns their number.
std::int64_t PooledColumn(const std::int64_t* joint, int a, std::int64_t* column) {
    std::fill(column, column + 256, 0);
    std::int64_t total = 0;
    const auto pool = [&](int row) {
        if (row < 0 || row > 255) return;
        for (int b = 0; b < 256; ++b) {
            column[b] += joint[std::size_t(row) * 256 + std::size_t(b)];
            total += joint[std::size_t(row) * 256 + std::size_t(b)];
        }
    };
    pool(a);
    for (int d = 1; d < 256 && total < GhostMinSamples; ++d) {
        pool(a - d);
        pool(a + d);
    }
    return total;
}

// The spacing of the lattice of about GhostSamplePoints blocks that the histograms count.
std::int32_t SampleSpacing(std::int32_t width, std::int32_t height) {
    return std::max<std::int32_t>(1, std::int32_t(std::sqrt(double(width) * double(height) / GhostSamplePoints)));
}

}  // namespace

TGhostIntervals GhostIntervalsFor(const TSourceHdrBitmap* ranks, int count) {
    TGhostIntervals intervals;
    intervals.Count = count;
    const std::size_t tables = std::size_t(count) * std::size_t(count) * 3;
    intervals.Low.assign(tables * 256, 0);
    intervals.High.assign(tables * 256, 255);
    intervals.Median.assign(tables * 256, 0);
    for (int j = 0; j < count; ++j)
        for (int c = 0; c < 3; ++c)
            for (int a = 0; a < 256; ++a) intervals.Median[intervals.At(j, j, c) + std::size_t(a)] = static_cast<unsigned char>(a);
    const std::int32_t width = ranks[0].Pixels.Width, height = ranks[0].Pixels.Height;
    const std::int32_t spacing = SampleSpacing(width, height);
    // One joint histogram per pair and channel, each on a thread of its own: whole numbers, so the
    // same on any number of threads.
#pragma omp parallel num_threads(GhostThreads())
    {
        std::vector<std::int64_t> joint(256 * 256), column(256);
#pragma omp for schedule(dynamic, 1)
        for (std::int64_t t = 0; t < std::int64_t(tables); ++t) {
            const int j = int(t / (3 * count)), k = int(t / 3 % count), c = int(t % 3);
            if (j == k) continue;
            std::fill(joint.begin(), joint.end(), 0);
            const TUniversalBmpBase<unsigned char>& judge = ranks[j].Pixels;
            const TUniversalBmpBase<unsigned char>& other = ranks[k].Pixels;
            for (std::int32_t y = 0; y < height; y += spacing) {
                const unsigned char* a = judge.Pixel(0, y) + c;
                const unsigned char* b = other.Pixel(0, y) + c;
                for (std::int32_t x = 0; x < width; x += spacing)
                    ++joint[std::size_t(a[std::size_t(x) * 3]) * 256 + b[std::size_t(x) * 3]];
            }
            const std::size_t at = intervals.At(j, k, c);
            for (int a = 0; a < 256; ++a) {
                const std::int64_t total = PooledColumn(joint.data(), a, column.data());
                if (total < GhostMinSamples) {
                    intervals.Low[at + std::size_t(a)] = -1;  // nothing to predict from: anything agrees
                    intervals.High[at + std::size_t(a)] = 256;
                    intervals.Median[at + std::size_t(a)] = static_cast<unsigned char>(a);
                    continue;
                }
                const int low = Percentile(column.data(), total, 16), median = Percentile(column.data(), total, 50),
                          high = Percentile(column.data(), total, 84);
                intervals.Median[at + std::size_t(a)] = static_cast<unsigned char>(median);
                intervals.Low[at + std::size_t(a)] =
                    std::int16_t(std::floor(double(median) - GhostSpreads * double(median - low) - GhostMarginCodes));
                intervals.High[at + std::size_t(a)] =
                    std::int16_t(std::ceil(double(median) + GhostSpreads * double(high - median) + GhostMarginCodes));
            }
            // A clipped value bounds the scene from one side only: from a value at or above
            // GhostClipNear anything at least the prediction at the edge of clipping agrees, from
            // one at or below GhostDarkNear anything at most the prediction at the edge of black.
            for (int a = GhostClipNear; a < 256; ++a) {
                intervals.Low[at + std::size_t(a)] = intervals.Low[at + std::size_t(GhostClipNear - 1)];
                intervals.High[at + std::size_t(a)] = 256;
            }
            for (int a = 0; a <= GhostDarkNear; ++a) {
                intervals.Low[at + std::size_t(a)] = -1;
                intervals.High[at + std::size_t(a)] = intervals.High[at + std::size_t(GhostDarkNear + 1)];
            }
            // Made monotonic by widening only (Low(a) the least of Low over a and above, High(a)
            // the largest over a and below), so that [Low(least), High(most)] covers the
            // intervals of every value between.
            for (int a = 254; a >= 0; --a)
                intervals.Low[at + std::size_t(a)] =
                    std::min(intervals.Low[at + std::size_t(a)], intervals.Low[at + std::size_t(a) + 1]);
            for (int a = 1; a < 256; ++a)
                intervals.High[at + std::size_t(a)] =
                    std::max(intervals.High[at + std::size_t(a)], intervals.High[at + std::size_t(a) - 1]);
        }
    }
    return intervals;
}

void RemeasurePredictions(const TSourceHdrBitmap* blocks, int count, TGhostWeights& weights) {
    const std::int32_t width = blocks[0].Pixels.Width, height = blocks[0].Pixels.Height;
    const std::int32_t spacing = SampleSpacing(width, height);
    TGhostIntervals& intervals = weights.Intervals;
    const std::size_t pairs = std::size_t(count) * std::size_t(count);
#pragma omp parallel num_threads(GhostThreads())
    {
        std::vector<std::int64_t> joint(256 * 256), column(256);
        std::vector<double> level(256), mass(256);
        std::vector<int> runs(256);
#pragma omp for schedule(dynamic, 1)
        for (std::int64_t t = 0; t < std::int64_t(pairs); ++t) {
            const int j = int(t / count), k = int(t % count);
            if (j == k) continue;
            std::fill(joint.begin(), joint.end(), 0);
            const TUniversalBmpBase<unsigned char>& judge = blocks[j].Pixels;
            const TUniversalBmpBase<unsigned char>& other = blocks[k].Pixels;
            for (std::int32_t y = 0; y < height; y += spacing) {
                const unsigned char* a = judge.Pixel(0, y);
                const unsigned char* b = other.Pixel(0, y);
                for (std::int32_t x = 0; x < width; x += spacing)
                    if (weights.Block(j, x, y) == 1.0f && weights.Block(k, x, y) == 1.0f)
                        for (int c = 0; c < 3; ++c)
                            ++joint[std::size_t(a[std::size_t(x) * 3 + std::size_t(c)]) * 256 +
                                    b[std::size_t(x) * 3 + std::size_t(c)]];
            }
            // The medians, each weighing as many samples as the judge's value has itself (at
            // least one), then made non-decreasing by pooling adjacent violators: the weighted
            // mean of a run that falls replaces its values.
            int top = 0;
            for (int a = 0; a < 256; ++a) {
                const std::int64_t total = PooledColumn(joint.data(), a, column.data());
                std::int64_t own = 0;
                for (int b = 0; b < 256; ++b) own += joint[std::size_t(a) * 256 + std::size_t(b)];
                double v = total >= GhostMinSamples ? double(Percentile(column.data(), total, 50)) : double(a);
                double w = double(std::max<std::int64_t>(own, 1));
                int n = 1;
                while (top > 0 && level[std::size_t(top - 1)] > v) {
                    --top;
                    v = (v * w + level[std::size_t(top)] * mass[std::size_t(top)]) / (w + mass[std::size_t(top)]);
                    w += mass[std::size_t(top)];
                    n += runs[std::size_t(top)];
                }
                level[std::size_t(top)] = v, mass[std::size_t(top)] = w, runs[std::size_t(top)] = n;
                ++top;
            }
            int a = 0;
            for (int r = 0; r < top; ++r)
                for (int i = 0; i < runs[std::size_t(r)]; ++i, ++a) {
                    const auto median = static_cast<unsigned char>(std::lround(level[std::size_t(r)]));
                    for (int c = 0; c < 3; ++c) intervals.Median[intervals.At(j, k, c) + std::size_t(a)] = median;
                }
        }
    }
}

int GhostReferenceOf(const std::int64_t* wellExposed, int count) {
    const int middle = count / 2;
    int best = middle;
    for (int k = 0; k < count; ++k) {
        const std::int64_t a = wellExposed[k], b = wellExposed[best];
        if (a > b || (a == b && std::abs(k - middle) < std::abs(best - middle))) best = k;
    }
    return best;
}

int GhostReference(const TSourceHdrBitmap* ranks, int count) {
    if (ranks == nullptr || count < 1) throw std::invalid_argument("ghost removal needs at least one exposure");
    std::vector<std::int64_t> well(std::size_t(count), 0);
    for (int k = 0; k < count; ++k)
        for (std::int32_t y = 0; y < ranks[k].Pixels.Height; ++y) {
            const unsigned char* p = ranks[k].Pixels.Row(y);
            for (std::int32_t x = 0; x < ranks[k].Pixels.Width; ++x) well[std::size_t(k)] += GhostWellExposed(p + 3 * x) ? 1 : 0;
        }
    return GhostReferenceOf(well.data(), count);
}

TGhostWeights::TGhostWeights(int count, std::int32_t width, std::int32_t height, int reference)
    : Count_(count), Reference_(reference), Width_(width), Height_(height),
      BlocksX_((width + GhostBlock - 1) / GhostBlock), BlocksY_((height + GhostBlock - 1) / GhostBlock),
      Masks_(std::size_t(count) * std::size_t(BlocksX_) * std::size_t(BlocksY_)), Changed_(std::size_t(count) * 4) {
    for (int k = 0; k < count; ++k) SetChanged(k, 0, 0, BlocksX_ - 1, BlocksY_ - 1);
    std::fill(Masks_.begin(), Masks_.end(), 1.0f);  // one thread: a team costs more than the fill
    // Until FindGhosts measures them: every rank predicted to show what the judge shows.
    Intervals.Count = count;
    const std::size_t tables = std::size_t(count) * std::size_t(count) * 3;
    Intervals.Low.assign(tables * 256, -1);
    Intervals.High.assign(tables * 256, 256);
    Intervals.Median.resize(tables * 256);
    for (std::size_t i = 0; i < Intervals.Median.size(); ++i) Intervals.Median[i] = static_cast<unsigned char>(i % 256);
}

namespace {

// Where pixel p falls between the centres of blocks b0 and b1 (of `blocks`), t of the way: block
// b's centre is pixel b * GhostBlock + (GhostBlock - 1) / 2, and pixels beyond the outer centres
// take the outer blocks' values.
void Place(std::int32_t p, std::int32_t blocks, std::int32_t& b0, std::int32_t& b1, float& t) {
    const double f = std::clamp((double(p) - (GhostBlock - 1) / 2.0) / GhostBlock, 0.0, double(blocks - 1));
    b0 = std::int32_t(f);
    b1 = std::min(b0 + 1, blocks - 1);
    t = float(f - double(b0));
}

}  // namespace

void TGhostWeights::Columns(int k, std::int32_t y, float* column, std::int32_t from, std::int32_t to) const {
    std::int32_t y0, y1;
    float ty;
    Place(y, BlocksY_, y0, y1, ty);
    for (std::int32_t bx = from; bx < to; ++bx) {
        const float a = Block(k, bx, y0), b = Block(k, bx, y1);
        column[bx] = a + (b - a) * ty;
    }
}

float TGhostWeights::FromColumns(const float* column, std::int32_t x) const {
    std::int32_t x0, x1;
    float tx;
    Place(x, BlocksX_, x0, x1, tx);
    const float a = column[x0], b = column[x1];
    return a + (b - a) * tx;
}

void TGhostWeights::RowsOf(std::int32_t y, std::int32_t& b0, std::int32_t& b1) const {
    float t;
    Place(y, BlocksY_, b0, b1, t);
}

void TGhostWeights::ColumnsOf(std::int32_t x, std::int32_t& b0, std::int32_t& b1) const {
    float t;
    Place(x, BlocksX_, b0, b1, t);
}

void TGhostWeights::Row(int k, std::int32_t y, float* out) const {
    std::vector<float> column(static_cast<std::size_t>(BlocksX_));
    Columns(k, y, column.data());
    for (std::int32_t x = 0; x < Width_; ++x) out[x] = FromColumns(column.data(), x);
}

void TGhostWeights::Predict(const unsigned char* const* rows, std::size_t at, int k, unsigned char* out) const {
    const int j = GhostJudge(rows, Count_, Reference_, at);
    const unsigned char* v = rows[j] + at;
    for (int c = 0; c < 3; ++c) out[c] = Intervals.Median[Intervals.At(j, k, c) + v[c]];
}

double TGhostWeights::MaskedShare(int k) const {
    const std::size_t blocks = std::size_t(BlocksX_) * std::size_t(BlocksY_);
    if (blocks == 0) return 0.0;
    std::size_t masked = 0;
    for (std::size_t i = 0; i < blocks; ++i) masked += Masks_[std::size_t(k) * blocks + i] < 0.5f ? 1 : 0;
    return double(masked) / double(blocks);
}

TGhostWeights FindGhosts(const TSourceHdrBitmap* ranks, int count) {
    if (ranks == nullptr || count < 1) throw std::invalid_argument("ghost removal needs at least one exposure");
    const std::int32_t width = ranks[0].Pixels.Width, height = ranks[0].Pixels.Height;
    for (int k = 0; k < count; ++k) {
        const TUniversalBmpBase<unsigned char>& p = ranks[k].Pixels;
        if (p.Width != width || p.Height != height || p.Channels != 3 || !p.IsCompact())
            throw std::invalid_argument("ghost removal needs compact R, G, B pictures of one size");
    }
    if (width == 0 || height == 0) return TGhostWeights(count, width, height, 0);
    const std::int32_t bw = (width + GhostBlock - 1) / GhostBlock, bh = (height + GhostBlock - 1) / GhostBlock;
    const std::size_t plane = std::size_t(bw) * std::size_t(bh);
    // Every rank as its block means: the stage works on these.
    std::vector<TSourceHdrBitmap> blocks(static_cast<std::size_t>(count));
    std::vector<std::int64_t> well(std::size_t(count), 0);
    GhostBlockMeans(ranks, count, blocks.data(), well.data());
    const int reference = GhostReferenceOf(well.data(), count);
    TGhostWeights weights(count, width, height, reference);
    if (count < 2) return weights;
    weights.Intervals = GhostIntervalsFor(blocks.data(), count);
    const TGhostIntervals& intervals = weights.Intervals;

    // Flags: every block by its own test.
    std::vector<unsigned char> flags(std::size_t(count) * plane, 0);
    const std::size_t rowBytes = std::size_t(bw) * 3;
#pragma omp parallel num_threads(GhostThreads())
    {
        std::vector<const unsigned char*> rows(static_cast<std::size_t>(count));
        // The reference's neighbourhoods of the block row, the usual judge's: the least and largest
        // of the three block rows, then of three columns of those (the same values as Neighbourhood).
        std::vector<unsigned char> downLeast(rowBytes), downMost(rowBytes), rowLeast(rowBytes), rowMost(rowBytes);
#pragma omp for schedule(dynamic, 16)
        for (std::int32_t by = 0; by < bh; ++by) {
            for (int k = 0; k < count; ++k)
                rows[std::size_t(k)] = blocks[std::size_t(k)].Pixels.Data + std::size_t(by) * rowBytes;
            {
                const TUniversalBmpBase<unsigned char>& r = blocks[std::size_t(reference)].Pixels;
                const unsigned char* up = r.Row(std::max(by - 1, 0));
                const unsigned char* mid = r.Row(by);
                const unsigned char* down = r.Row(std::min(by + 1, bh - 1));
                for (std::size_t i = 0; i < rowBytes; ++i) {
                    downLeast[i] = std::min(up[i], std::min(mid[i], down[i]));
                    downMost[i] = std::max(up[i], std::max(mid[i], down[i]));
                }
                for (std::size_t i = 0; i < rowBytes; ++i) {
                    const std::size_t left = i >= 3 ? i - 3 : i, right = i + 3 < rowBytes ? i + 3 : i;
                    rowLeast[i] = std::min(downLeast[left], std::min(downLeast[i], downLeast[right]));
                    rowMost[i] = std::max(downMost[left], std::max(downMost[i], downMost[right]));
                }
            }
            for (std::int32_t bx = 0; bx < bw; ++bx) {
                const std::size_t at = std::size_t(bx) * 3;
                const int j = GhostJudge(rows.data(), count, reference, at);
                int least[3], most[3];
                if (j == reference)
                    for (int c = 0; c < 3; ++c) least[c] = rowLeast[at + std::size_t(c)], most[c] = rowMost[at + std::size_t(c)];
                else
                    Neighbourhood(blocks[std::size_t(j)].Pixels, bx, by, least, most);
                for (int k = 0; k < count; ++k)
                    if (k != j && Disagrees(intervals, rows[std::size_t(k)] + at, k, least, most, j))
                        flags[std::size_t(k) * plane + std::size_t(by) * std::size_t(bw) + std::size_t(bx)] = 1;
            }
        }
    }

    // Lone flags go: a block stays flagged only with at least GhostNeighbourFlags flags in the
    // 3 x 3 blocks around it (itself included).
    // The bounding box of each rank's kept flags is found on the way (least and largest
    // coordinates: the same whatever the order).
    std::vector<unsigned char> kept(flags.size(), 0);
    std::vector<std::int32_t> box(std::size_t(count) * 4);
    for (int k = 0; k < count; ++k) {
        box[std::size_t(k) * 4 + 0] = bw, box[std::size_t(k) * 4 + 1] = bh;
        box[std::size_t(k) * 4 + 2] = -1, box[std::size_t(k) * 4 + 3] = -1;
    }
    // On one thread: most blocks have no flag, and a team of threads costs more than the pass.
    for (int k = 0; k < count; ++k) {
        const unsigned char* f = flags.data() + std::size_t(k) * plane;
        std::int32_t* b = box.data() + std::size_t(k) * 4;
        for (std::int32_t by = 0; by < bh; ++by)
            for (std::int32_t bx = 0; bx < bw; ++bx) {
                if (f[std::size_t(by) * std::size_t(bw) + std::size_t(bx)] == 0) continue;
                int n = 0;
                for (std::int32_t y = std::max(by - 1, 0); y <= std::min(by + 1, bh - 1); ++y)
                    for (std::int32_t x = std::max(bx - 1, 0); x <= std::min(bx + 1, bw - 1); ++x)
                        n += f[std::size_t(y) * std::size_t(bw) + std::size_t(x)];
                if (n < GhostNeighbourFlags) continue;
                kept[std::size_t(k) * plane + std::size_t(by) * std::size_t(bw) + std::size_t(bx)] = 1;
                b[0] = std::min(b[0], bx), b[1] = std::min(b[1], by);
                b[2] = std::max(b[2], bx), b[3] = std::max(b[3], by);
            }
    }

    // Dilation and feathering, each a pass along the rows and one along the columns, on small
    // planes of whole numbers: every value depends on the pass's input alone. They change nothing
    // farther than Reach blocks from a flag, so each rank's passes run over the flags' bounding
    // box widened by Reach, in planes of that window's size (zero outside it).
    constexpr int Reach = GhostDilateBlocks + GhostFeatherBlocks;
    constexpr int FeatherTaps = 2 * GhostFeatherBlocks + 1;
    const auto clampX = [&](std::int32_t x) { return std::clamp<std::int32_t>(x, 0, bw - 1); };
    const auto clampY = [&](std::int32_t y) { return std::clamp<std::int32_t>(y, 0, bh - 1); };
    // Each rank's window on a thread of its own, in one team.
#pragma omp parallel for schedule(dynamic, 1) num_threads(GhostThreads())
    for (int k = 0; k < count; ++k) {
        const unsigned char* f = kept.data() + std::size_t(k) * plane;
        const std::int32_t fx0 = box[std::size_t(k) * 4 + 0], fy0 = box[std::size_t(k) * 4 + 1];
        const std::int32_t fx1 = box[std::size_t(k) * 4 + 2], fy1 = box[std::size_t(k) * 4 + 3];
        if (fx1 < 0) {  // nothing flagged: every mask stays 1
            weights.SetChanged(k, 0, 0, -1, -1);
            continue;
        }
        const std::int32_t wx0 = std::max(fx0 - Reach, 0), wx1 = std::min(fx1 + Reach, bw - 1);
        const std::int32_t wy0 = std::max(fy0 - Reach, 0), wy1 = std::min(fy1 + Reach, bh - 1);
        weights.SetChanged(k, wx0, wy0, wx1, wy1);
        const std::int32_t ww = wx1 - wx0 + 1, wh = wy1 - wy0 + 1;
        const std::size_t window = std::size_t(ww) * std::size_t(wh);
        std::vector<unsigned char> across(window), dilated(window);
        std::vector<int> sumAcross(window);
        // A window plane's value at the block (x, y) of the picture, 0 outside the window.
        const auto in = [&](const auto& plane, std::int32_t x, std::int32_t y) {
            using T = typename std::decay_t<decltype(plane)>::value_type;
            if (x < wx0 || x > wx1 || y < wy0 || y > wy1) return T(0);
            return plane[std::size_t(y - wy0) * std::size_t(ww) + std::size_t(x - wx0)];
        };
        for (std::int32_t y = wy0; y <= wy1; ++y)
            for (std::int32_t x = wx0; x <= wx1; ++x) {
                unsigned char m = 0;
                for (std::int32_t d = -GhostDilateBlocks; d <= GhostDilateBlocks; ++d)
                    m = std::max(m, f[std::size_t(y) * std::size_t(bw) + std::size_t(clampX(x + d))]);
                across[std::size_t(y - wy0) * std::size_t(ww) + std::size_t(x - wx0)] = m;
            }
        for (std::int32_t y = wy0; y <= wy1; ++y)
            for (std::int32_t x = wx0; x <= wx1; ++x) {
                unsigned char m = 0;
                for (std::int32_t d = -GhostDilateBlocks; d <= GhostDilateBlocks; ++d)
                    m = std::max(m, in(across, x, clampY(y + d)));
                dilated[std::size_t(y - wy0) * std::size_t(ww) + std::size_t(x - wx0)] = m;
            }
        for (std::int32_t y = wy0; y <= wy1; ++y)
            for (std::int32_t x = wx0; x <= wx1; ++x) {
                int sum = 0;
                for (std::int32_t d = -GhostFeatherBlocks; d <= GhostFeatherBlocks; ++d) sum += in(dilated, clampX(x + d), y);
                sumAcross[std::size_t(y - wy0) * std::size_t(ww) + std::size_t(x - wx0)] = sum;
            }
        for (std::int32_t y = wy0; y <= wy1; ++y)
            for (std::int32_t x = wx0; x <= wx1; ++x) {
                int sum = 0;
                for (std::int32_t d = -GhostFeatherBlocks; d <= GhostFeatherBlocks; ++d) sum += in(sumAcross, x, clampY(y + d));
                weights.Block(k, x, y) = float(1.0 - double(sum) / double(FeatherTaps * FeatherTaps));
            }
    }
    RemeasurePredictions(blocks.data(), count, weights);
    return weights;
}

TGhostReport GhostReportOf(const TGhostWeights& weights, double seconds) {
    TGhostReport report;
    report.Done = true;
    report.Reference = weights.Reference();
    for (int k = 0; k < weights.Count(); ++k) report.MaskedShare.push_back(weights.MaskedShare(k));
    report.Seconds = seconds;
    return report;
}

std::string GhostText(const TGhostReport& report) {
    const int count = int(report.MaskedShare.size());
    std::string text = "ghosts: reference frame " + std::to_string(report.Reference + 1) + " of " +
                       std::to_string(count) + "; masked";
    const char* between = "";
    for (int k = 0; k < count; ++k) {
        if (k == report.Reference && report.MaskedShare[std::size_t(k)] == 0.0) continue;
        char part[64];
        std::snprintf(part, sizeof part, "%s frame %d %.1f %%", between, k + 1, 100.0 * report.MaskedShare[std::size_t(k)]);
        text += part;
        between = ",";
    }
    return text;
}

}  // namespace morvik
