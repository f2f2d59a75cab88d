// Ghost removal's masks, as GhostMask.h states them.
#include "hdr/GhostMask.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>


namespace morvik {

namespace {

inline int BrightestChannel(const unsigned char* px) { return std::max(px[0], std::max(px[1], px[2])); }

bool WellExposedForReference(const unsigned char* px) {
    const int m = BrightestChannel(px);
    return m >= GhostWellLow && m <= GhostWellHigh;
}

}  // namespace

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
    for (int c = 0; c < 3; ++c) least[c] = 255, most[c] = 0;
    const std::int32_t x0 = std::max(x - 1, 0), x1 = std::min(x + 1, judge.Width - 1);
    const std::int32_t y0 = std::max(y - 1, 0), y1 = std::min(y + 1, judge.Height - 1);
    for (std::int32_t yy = y0; yy <= y1; ++yy)
        for (std::int32_t xx = x0; xx <= x1; ++xx) {
            const unsigned char* v = judge.Pixel(xx, yy);
            for (int c = 0; c < 3; ++c) {
                least[c] = std::min(least[c], int(v[c]));
                most[c] = std::max(most[c], int(v[c]));
            }
        }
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
    const std::int32_t spacing = std::max<std::int32_t>(
        1, std::int32_t(std::sqrt(double(width) * double(height) / GhostSamplePoints)));
    // One joint histogram per pair and channel, each on a thread of its own: whole numbers, so the
    // same on any number of threads.
#pragma omp parallel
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
                // The judge's values a - d .. a + d, d as small as gives enough pixels.
                std::fill(column.begin(), column.end(), 0);
                std::int64_t total = 0;
                const auto pool = [&](int row) {
                    if (row < 0 || row > 255) return;
                    for (int b = 0; b < 256; ++b) {
                        column[std::size_t(b)] += joint[std::size_t(row) * 256 + std::size_t(b)];
                        total += joint[std::size_t(row) * 256 + std::size_t(b)];
                    }
                };
                pool(a);
                for (int d = 1; d < 256 && total < GhostMinSamples; ++d) {
                    pool(a - d);
                    pool(a + d);
                }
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

int GhostReference(const TSourceHdrBitmap* ranks, int count) {
    if (ranks == nullptr || count < 1) throw std::invalid_argument("ghost removal needs at least one exposure");
    const std::int32_t width = ranks[0].Pixels.Width, height = ranks[0].Pixels.Height;
    std::vector<std::int64_t> well(std::size_t(count), 0);
    for (int k = 0; k < count; ++k) {
        std::int64_t n = 0;
        const TUniversalBmpBase<unsigned char>& p = ranks[k].Pixels;
#pragma omp parallel for schedule(static) reduction(+ : n)
        for (std::int32_t y = 0; y < height; y += GhostLatticeStep)
            for (std::int32_t x = 0; x < width; x += GhostLatticeStep) n += WellExposedForReference(p.Pixel(x, y)) ? 1 : 0;
        well[std::size_t(k)] = n;
    }
    const int middle = count / 2;
    int best = middle;
    for (int k = 0; k < count; ++k) {
        const std::int64_t a = well[std::size_t(k)], b = well[std::size_t(best)];
        if (a > b || (a == b && std::abs(k - middle) < std::abs(best - middle))) best = k;
    }
    return best;
}

TGhostWeights::TGhostWeights(int count, std::int32_t width, std::int32_t height, int reference)
    : Count_(count), Reference_(reference), Width_(width), Height_(height),
      BlocksX_((width + GhostBlock - 1) / GhostBlock), BlocksY_((height + GhostBlock - 1) / GhostBlock),
      Masks_(std::size_t(count) * std::size_t(BlocksX_) * std::size_t(BlocksY_), 1.0f) {
    // Until FindGhosts measures them: every rank predicted to show what the judge shows.
    Intervals.Count = count;
    const std::size_t tables = std::size_t(count) * std::size_t(count) * 3;
    Intervals.Low.assign(tables * 256, -1);
    Intervals.High.assign(tables * 256, 256);
    Intervals.Median.resize(tables * 256);
    for (std::size_t i = 0; i < Intervals.Median.size(); ++i) Intervals.Median[i] = static_cast<unsigned char>(i % 256);
}

void TGhostWeights::Row(int k, std::int32_t y, float* out) const {
    // Block b's centre is pixel b * GhostBlock + (GhostBlock - 1) / 2.
    const double centre = (GhostBlock - 1) / 2.0;
    const auto place = [&](std::int32_t p, std::int32_t blocks, std::int32_t& b0, std::int32_t& b1, float& t) {
        const double f = std::clamp((double(p) - centre) / GhostBlock, 0.0, double(blocks - 1));
        b0 = std::int32_t(f);
        b1 = std::min(b0 + 1, blocks - 1);
        t = float(f - double(b0));
    };
    std::int32_t y0, y1;
    float ty;
    place(y, BlocksY_, y0, y1, ty);
    std::vector<float> column(static_cast<std::size_t>(BlocksX_));
    for (std::int32_t bx = 0; bx < BlocksX_; ++bx) {
        const float a = Block(k, bx, y0), b = Block(k, bx, y1);
        column[std::size_t(bx)] = a + (b - a) * ty;
    }
    for (std::int32_t x = 0; x < Width_; ++x) {
        std::int32_t x0, x1;
        float tx;
        place(x, BlocksX_, x0, x1, tx);
        const float a = column[std::size_t(x0)], b = column[std::size_t(x1)];
        out[x] = a + (b - a) * tx;
    }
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
    const int reference = GhostReference(ranks, count);
    TGhostWeights weights(count, width, height, reference);
    if (count < 2 || width == 0 || height == 0) return weights;
    weights.Intervals = GhostIntervalsFor(ranks, count);
    const TGhostIntervals& intervals = weights.Intervals;
    const std::int32_t bw = weights.BlocksX(), bh = weights.BlocksY();
    const std::size_t plane = std::size_t(bw) * std::size_t(bh);

    // Flags: one block row from its own pixel rows.
    std::vector<unsigned char> flags(std::size_t(count) * plane, 0);
    const std::size_t rowBytes = std::size_t(width) * 3;
#pragma omp parallel
    {
        std::vector<const unsigned char*> rows(static_cast<std::size_t>(count));
        std::vector<int> votes(std::size_t(count) * std::size_t(bw));
#pragma omp for schedule(dynamic, 4)
        for (std::int32_t by = 0; by < bh; ++by) {
            std::fill(votes.begin(), votes.end(), 0);
            const std::int32_t endY = std::min(height, (by + 1) * GhostBlock);
            for (std::int32_t y = by * GhostBlock; y < endY; ++y) {
                for (int k = 0; k < count; ++k) rows[std::size_t(k)] = ranks[k].Pixels.Data + std::size_t(y) * rowBytes;
                for (std::int32_t x = 0; x < width; ++x) {
                    const std::size_t at = std::size_t(x) * 3;
                    const int j = GhostJudge(rows.data(), count, reference, at);
                    int least[3], most[3];
                    Neighbourhood(ranks[j].Pixels, x, y, least, most);
                    for (int k = 0; k < count; ++k)
                        if (k != j && Disagrees(intervals, rows[std::size_t(k)] + at, k, least, most, j))
                            ++votes[std::size_t(k) * std::size_t(bw) + std::size_t(x / GhostBlock)];
                }
            }
            for (int k = 0; k < count; ++k)
                for (std::int32_t bx = 0; bx < bw; ++bx)
                    flags[std::size_t(k) * plane + std::size_t(by) * std::size_t(bw) + std::size_t(bx)] =
                        votes[std::size_t(k) * std::size_t(bw) + std::size_t(bx)] >= GhostBlockVotes ? 1 : 0;
        }
    }

    // Dilation and feathering, each a pass along the rows and one along the columns, on small
    // planes of whole numbers: every value depends on the pass's input alone.
    std::vector<unsigned char> across(plane), dilated(plane);
    std::vector<int> sumAcross(plane);
    const auto clampX = [&](std::int32_t x) { return std::clamp<std::int32_t>(x, 0, bw - 1); };
    const auto clampY = [&](std::int32_t y) { return std::clamp<std::int32_t>(y, 0, bh - 1); };
    constexpr int FeatherTaps = 2 * GhostFeatherBlocks + 1;
    for (int k = 0; k < count; ++k) {
        const unsigned char* f = flags.data() + std::size_t(k) * plane;
#pragma omp parallel for schedule(static)
        for (std::int32_t by = 0; by < bh; ++by)
            for (std::int32_t bx = 0; bx < bw; ++bx) {
                unsigned char m = 0;
                for (std::int32_t d = -GhostDilateBlocks; d <= GhostDilateBlocks; ++d)
                    m = std::max(m, f[std::size_t(by) * std::size_t(bw) + std::size_t(clampX(bx + d))]);
                across[std::size_t(by) * std::size_t(bw) + std::size_t(bx)] = m;
            }
#pragma omp parallel for schedule(static)
        for (std::int32_t by = 0; by < bh; ++by)
            for (std::int32_t bx = 0; bx < bw; ++bx) {
                unsigned char m = 0;
                for (std::int32_t d = -GhostDilateBlocks; d <= GhostDilateBlocks; ++d)
                    m = std::max(m, across[std::size_t(clampY(by + d)) * std::size_t(bw) + std::size_t(bx)]);
                dilated[std::size_t(by) * std::size_t(bw) + std::size_t(bx)] = m;
            }
#pragma omp parallel for schedule(static)
        for (std::int32_t by = 0; by < bh; ++by)
            for (std::int32_t bx = 0; bx < bw; ++bx) {
                int s = 0;
                for (std::int32_t d = -GhostFeatherBlocks; d <= GhostFeatherBlocks; ++d)
                    s += dilated[std::size_t(by) * std::size_t(bw) + std::size_t(clampX(bx + d))];
                sumAcross[std::size_t(by) * std::size_t(bw) + std::size_t(bx)] = s;
            }
#pragma omp parallel for schedule(static)
        for (std::int32_t by = 0; by < bh; ++by)
            for (std::int32_t bx = 0; bx < bw; ++bx) {
                int s = 0;
                for (std::int32_t d = -GhostFeatherBlocks; d <= GhostFeatherBlocks; ++d)
                    s += sumAcross[std::size_t(clampY(by + d)) * std::size_t(bw) + std::size_t(bx)];
                weights.Block(k, bx, by) = float(1.0 - double(s) / double(FeatherTaps * FeatherTaps));
            }
    }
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
