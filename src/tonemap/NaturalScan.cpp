// What the natural look derives from the whole picture before it maps a pixel: the base's robust
// range, the compression, and the exposure that puts the robust white at display white.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "tonemap/NaturalPlanes.h"
#include "tonemap/NaturalToneMapPixel.h"

namespace morvik {

namespace {

// Percentiles come from a lattice of about a quarter of a million pixels: the base is smooth and
// the percentiles are robust by design, so the whole picture would tell the same at many times
// the cost (at 24 MP a re-render would spend more on sorting than on mapping). The lattice's
// rows are read in parallel, each into its own place.
constexpr double StatisticsPoints = 262144.0;

// The base and log luminance at the lattice points, in scan order.
struct TSamples {
    std::vector<float> Base, Log;
};

TSamples SamplesOf(const TUniversalBmpBase<float>& logLuminance, const TUniversalBmpBase<float>& base) {
    const std::int32_t width = base.Width, height = base.Height;
    const std::int32_t spacing =
        std::max<std::int32_t>(1, std::int32_t(std::sqrt(double(width) * double(height) / StatisticsPoints)));
    const std::int32_t first = spacing / 2;
    const std::int32_t rows = (height - first + spacing - 1) / spacing, columns = (width - first + spacing - 1) / spacing;
    TSamples samples;
    samples.Base.resize(std::size_t(rows) * std::size_t(columns));
    samples.Log.resize(samples.Base.size());
#pragma omp parallel for schedule(static)
    for (std::int32_t j = 0; j < rows; ++j) {
        const std::size_t row = std::size_t(first + j * spacing) * std::size_t(width);
        for (std::int32_t i = 0; i < columns; ++i) {
            const std::size_t at = row + std::size_t(first + i * spacing);
            samples.Base[std::size_t(j) * std::size_t(columns) + std::size_t(i)] = base.Data[at];
            samples.Log[std::size_t(j) * std::size_t(columns) + std::size_t(i)] = logLuminance.Data[at];
        }
    }
    return samples;
}

// The rank of the p-th percentile (0 .. 100) among n values: round(p / 100 x (n - 1)).
std::size_t RankOf(std::size_t n, float p) {
    const double clamped = std::clamp(double(p), 0.0, 100.0);
    return std::size_t(std::llround(clamped / 100.0 * double(n - 1)));
}

// The p-th percentile (0 .. 100) of `values`, which it reorders: the value of rank
// round(p / 100 x (n - 1)).
float Percentile(std::vector<float>& values, float p) {
    if (values.empty()) return 0.0f;
    const std::size_t rank = RankOf(values.size(), p);
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(rank), values.end());
    return values[rank];
}

// The percentiles p[0 .. count) of `values` at once, as Percentile would find them one by one,
// where that is sure: every value finite and no negative zero among them, so that each rank holds
// one float whichever way the values are ordered. Then the values are counted into bins over their
// range (a bin index that never falls as the value grows), and only the bins that hold the ranks
// are ordered: a few thousand values instead of all of them once per percentile (at 24 MP, about
// 2 ms each on one thread; the scan of a 24 MP picture went from about 12.5 ms to 4.1 ms with
// this, one thread pinned). The values of all the chosen bins are gathered in one pass, side by
// side in one buffer whose places the counts give. Returns false, and finds nothing, where it is
// not sure.
// The passes run on the calling thread: shared among the threads they made the scan slower on this
// machine, where threads that sleep between parallel loops take long to wake (24 MP, 15 threads:
// 22 to 50 ms against 7 to 10 ms). One pass for the chosen bins instead of one per percentile took
// the scan of the 24 MP sample from about 4.9 to 4.7 ms on one pinned thread (medians of 15).
bool PercentilesOf(const std::vector<float>& values, const float* p, int count, float* out) {
    const std::size_t n = values.size();
    if (n == 0 || count <= 0) return false;
    float lowest = values[0], highest = values[0];
    bool usable = true;
    for (const float v : values) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
        usable &= (bits & 0x7F800000u) != 0x7F800000u && bits != 0x80000000u;  // finite, not -0
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    constexpr int Bins = 4096;
    const float span = highest - lowest;
    const float scale = span > 0.0f ? float(Bins) / span : 0.0f;
    // (v - lowest) x scale is then at most about Bins for every value
    if (!usable || !std::isfinite(span) || !std::isfinite(scale)) return false;
    std::vector<std::uint16_t> bins(n);
    std::vector<std::size_t> counts(Bins, 0);
    for (std::size_t j = 0; j < n; ++j) {
        bins[j] = std::uint16_t(std::min(int((values[j] - lowest) * scale), Bins - 1));
        ++counts[bins[j]];
    }
    // Each percentile's bin and its rank there. `slot` numbers the chosen bins (-1: not chosen);
    // the values of slot s go to chosenValues from start[s] on, in the order of the samples.
    std::vector<std::size_t> rankInBin(static_cast<std::size_t>(count)), slotOf(static_cast<std::size_t>(count));
    std::vector<int> slot(Bins, -1);
    std::vector<std::size_t> start{0};
    for (int i = 0; i < count; ++i) {
        std::size_t rank = RankOf(n, p[i]);
        std::size_t bin = 0;
        while (rank >= counts[bin]) rank -= counts[bin++];
        if (slot[bin] < 0) {
            slot[bin] = int(start.size() - 1);
            start.push_back(start.back() + counts[bin]);
        }
        slotOf[std::size_t(i)] = std::size_t(slot[bin]);
        rankInBin[std::size_t(i)] = rank;
    }
    std::vector<float> chosenValues(start.back());
    std::vector<std::size_t> at(start.begin(), start.end() - 1);
    for (std::size_t j = 0; j < n; ++j)
        if (const int s = slot[bins[j]]; s >= 0) chosenValues[at[std::size_t(s)]++] = values[j];
    for (int i = 0; i < count; ++i) {
        const std::size_t s = slotOf[std::size_t(i)];
        const auto first = chosenValues.begin() + std::ptrdiff_t(start[s]);
        const auto rank = first + std::ptrdiff_t(rankInBin[std::size_t(i)]);
        std::nth_element(first, rank, chosenValues.begin() + std::ptrdiff_t(start[s + 1]));
        out[i] = *rank;
    }
    return true;
}

}  // namespace

TNaturalScan ScanNatural(const TNaturalLook& look, const TUniversalBmpBase<float>& logLuminance,
                         const TUniversalBmpBase<float>& base) {
    if (!IsNaturalPlane(logLuminance, 1) || !IsNaturalPlane(base, 1) || !SameSize(logLuminance, base))
        throw std::invalid_argument("the natural look needs log luminance and base of one size");
    TSamples samples = SamplesOf(logLuminance, base);

    TNaturalScan scan;
    const float baseRanks[3] = {look.RangeLowPercentile, look.RangeHighPercentile, look.KeyPercentile};
    float basePercentiles[3];
    if (!PercentilesOf(samples.Base, baseRanks, 3, basePercentiles)) {
        std::vector<float> work = samples.Base;
        for (int i = 0; i < 3; ++i) basePercentiles[i] = Percentile(work, baseRanks[i]);
    }
    scan.BaseLow = basePercentiles[0];
    scan.BaseHigh = basePercentiles[1];
    const float sceneRange = scan.BaseHigh - scan.BaseLow;
    scan.InvBaseRange = sceneRange > 0.0f ? 1.0f / sceneRange : 1.0f;
    // The compression blends, in EV, keeping the base (c = 1) with squeezing its robust range into
    // the target contrast; a range already within the target is never stretched.
    const float range = sceneRange * look.Contrast;
    const float squeezed = range > look.TargetContrast ? look.TargetContrast / range : 1.0f;
    const float s = std::clamp(look.Compression, 0.0f, 1.0f);
    scan.C = (1.0f - s) + s * squeezed;
    // A key that would still lie more than KeyLowest below the white is brought up by compressing
    // further, not by a brighter exposure, which would clip what lies above it (a window's view).
    const float keyBase = basePercentiles[2];
    const float keyDistance = look.Contrast * (scan.BaseHigh - keyBase);
    if (keyDistance > 0.0f && scan.C * keyDistance > -look.KeyLowest) scan.C = -look.KeyLowest / keyDistance;

    // The exposure: the robust white at 0; a key above KeyHighest (a flat scene, whose white is
    // its key) is darkened to it.
    const TNaturalDetail detail = DetailOf(look);
    std::vector<float> toned(samples.Base.size());
    for (std::size_t i = 0; i < toned.size(); ++i)
        toned[i] = Toned(scan, look.Contrast, detail, samples.Log[i], samples.Base[i]);
    const float tonedRanks[2] = {look.WhitePercentile, look.KeyPercentile};
    float tonedPercentiles[2];
    if (!PercentilesOf(toned, tonedRanks, 2, tonedPercentiles)) {
        std::vector<float> work = toned;
        tonedPercentiles[0] = Percentile(work, tonedRanks[0]);
        tonedPercentiles[1] = Percentile(toned, tonedRanks[1]);
    }
    scan.Exposure = -tonedPercentiles[0];
    const float key = tonedPercentiles[1] + scan.Exposure;
    if (key > look.KeyHighest) scan.Exposure += look.KeyHighest - key;
    return scan;
}

}  // namespace morvik
