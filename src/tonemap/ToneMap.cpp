// The tone-mapping operator over a whole picture: two scans find the scalars, then every pixel is
// mapped. What happens to one pixel is stated in ToneMapPixel.h; the work on a run of pixels is in
// ToneMapRuns.cpp (plain) and ToneMapAvx2.cpp (vector). This file is the schedule: the runs, the
// threads, and how their results are folded.
//
// Parallel runs. The pixels are cut into fixed chunks whose size does not depend on the number
// of threads; threads take chunks as they become free (another process may hold up a core), and
// each chunk's result is kept in the chunk's own slot. Every output value depends only on its own
// pixel and the scalars, so it is the same whichever thread computes it. The running extremes are
// kept per chunk with the comparisons of the scan in storage order (Extremes.h, seeded the same
// way), and the chunk results are then folded in chunk order with those comparisons again. For
// inputs without NaN that fold yields the very value, bit for bit, that one scan in storage order
// would (the first occurrence of the extreme, which also settles -0 against +0). Within a chunk
// both forms give the scan in storage order for every input, NaN included: the AVX2 forms take
// the extremes of blocks and vector lanes only where they are sure to be the scan's. Inputs are
// never NaN; with NaN the result would still not depend on the thread count or on the vector
// paths, but it could differ from a single scan.
#include "tonemap/ToneMap.h"

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "core/CpuFeatures.h"
#include "planes/FloatErrors.h"
#include "tonemap/ToneMapRuns.h"

namespace morvik {

namespace {

// Mantiuk et al.'s colour-correction constants.
constexpr float MantiukK1 = 2.3892f;
constexpr double MantiukK2 = 0.8552;

// Pixels per chunk of a pass: large enough that the chunk bookkeeping is negligible, small
// enough that a picture of a few megapixels keeps every thread busy.
constexpr std::size_t ChunkPixels = std::size_t(1) << 16;

std::size_t ChunkCount(std::size_t count) { return (count + ChunkPixels - 1) / ChunkPixels; }

// Runs run(c, begin, end) for every chunk c = [begin, end) of `count` pixels, in parallel.
template <typename Run>
void ForEachChunk(std::size_t count, Run&& run) {
    const std::ptrdiff_t chunks = std::ptrdiff_t(ChunkCount(count));
#pragma omp parallel for schedule(dynamic) if (chunks > 1)
    for (std::ptrdiff_t c = 0; c < chunks; ++c) {
        const std::size_t begin = std::size_t(c) * ChunkPixels;
        const std::size_t end = begin + ChunkPixels < count ? begin + ChunkPixels : count;
        run(std::size_t(c), begin, end);
    }
}

bool IsCompactSingleChannel(const TUniversalBmpBase<float>& plane) {
    return plane.Channels == 1 && plane.IsCompact() && plane.Data != nullptr;
}

ToneMapInputs InputsOf(const BilateralFilteredIntensity& object, const TUniversalBmpBase<float>& logPlane,
                       const float* ratios, const TToneMapScan& scan) {
    return ToneMapInputs{logPlane.Data,
                         object.Filtered.Data,
                         ratios,
                         object.Strength,
                         object.Gamma,
                         scan.MinT,
                         scan.ColourCorrect,
                         scan.SaturationExponent,
                         scan.ColourAdjust,
                         scan.MinL,
                         scan.InvRangeL,
                         {object.RedDark, object.GreenDark, object.BlueDark, object.SaturationDark},
                         {object.RedBright, object.GreenBright, object.BlueBright, object.SaturationBright}};
}

Normalisation NormalisationOf(const TToneMapScan& scan) { return {scan.Lowest, scan.K, scan.OutputScale}; }

bool AnyColourFactor(const BilateralFilteredIntensity& object) {
    return object.RedDark != 1.0f || object.GreenDark != 1.0f || object.BlueDark != 1.0f ||
           object.SaturationDark != 1.0f || object.RedBright != 1.0f || object.GreenBright != 1.0f ||
           object.BlueBright != 1.0f || object.SaturationBright != 1.0f;
}

}  // namespace

float MantiukSaturationExponent(float strength) {
    const float cf = 1.0f - strength;  // contrast compression factor
    const float ck = float(std::pow(double(cf), MantiukK2));
    const double k1 = MantiukK1;
    return float((1.0 + k1) * double(ck) / (1.0 + k1 * double(ck)));
}

namespace {

// Both scans; with `colours` given (the ratios' own buffer) the second stores each pixel's C there.
TToneMapScan ScanPicture(const BilateralFilteredIntensity& object, const TUniversalBmpBase<float>& logPlane,
                         const TUniversalBmpBase<float>& ratios, float outputScale, bool colourCorrect,
                         float* colours) {
    const TUniversalBmpBase<float>& filtered = object.Filtered;
    const std::int32_t W = filtered.Width;
    const std::int32_t H = filtered.Height;
    // The planes are walked as flat runs, so the read planes must match Filtered exactly, and
    // both scans seed their extremes from pixel 0.
    if (W <= 0 || H <= 0 || logPlane.Width != W || logPlane.Height != H || !IsCompactSingleChannel(logPlane) ||
        !IsCompactSingleChannel(filtered) || ratios.Width != W || ratios.Height != H || ratios.Channels != 3 ||
        !ratios.IsCompact() || ratios.Data == nullptr) {
        throw std::invalid_argument("ToneMap: the log-intensity, filtered and colour planes differ in size or layout");
    }
    const std::size_t count = std::size_t(W) * std::size_t(H);
    const bool wide = UseAvx2();

    // First scan: the extremes of t and L.
    const float* L = logPlane.Data;
    const float* F = filtered.Data;
    const float strength = object.Strength;
    std::vector<LogExtremes> logChunks(ChunkCount(count));
    ForEachChunk(count, [&](std::size_t c, std::size_t begin, std::size_t end) {
        logChunks[c] =
            wide ? ScanLogExtremesAvx2(L, F, strength, begin, end) : ScanLogExtremes(L, F, strength, begin, end);
    });
    // Chunk 0 starts at pixel 0, so its seeds are the scan's seeds.
    LogExtremes logEx = logChunks[0];
    for (std::size_t c = 1; c < logChunks.size(); ++c) {
        KeepLower(logEx.minT, logChunks[c].minT);
        KeepLower(logEx.minL, logChunks[c].minL);
        KeepHigher(logEx.maxL, logChunks[c].maxL);
    }

    TToneMapScan scan;
    scan.MinT = logEx.minT;
    scan.MinL = logEx.minL;
    scan.InvRangeL = logEx.maxL != logEx.minL ? float(1.0 / (double(logEx.maxL) - double(logEx.minL))) : 1.0f;
    scan.ColourCorrect = colourCorrect;
    scan.SaturationExponent = colourCorrect ? MantiukSaturationExponent(strength) : 1.0f;
    scan.ColourAdjust = AnyColourFactor(object);

    // Second scan: the extremes of the values C. With the dark/bright blend the black point starts
    // at pixel 0's Y; without it, it is 0.
    const ToneMapInputs in = InputsOf(object, logPlane, ratios.Data, scan);
    float lowest = scan.ColourAdjust ? ToneMappedLuminance(in, 0) : 0.0f;
    float highest = 0.0f;
    std::vector<Extremes> chunks(ChunkCount(count));
    ForEachChunk(count, [&](std::size_t c, std::size_t begin, std::size_t end) {
        if (colours != nullptr)
            chunks[c] = wide ? ScanStoringToneMappedAvx2(in, begin, end, colours)
                             : ScanStoringToneMapped(in, begin, end, colours);
        else
            chunks[c] = wide ? ScanToneMappedExtremesAvx2(in, begin, end) : ScanToneMappedExtremes(in, begin, end);
    });
    for (const Extremes& ex : chunks) {
        if (scan.ColourAdjust) KeepLower(lowest, ex.lowest);
        KeepHigher(highest, ex.highest);
    }

    if (highest == 0.0f) highest = 1.0f;
    if (outputScale == 0.0f) outputScale = 1.0f;
    // A uniform grey picture with an active colour factor has no range left to stretch.
    if (highest == lowest) RaiseZeroDivide();
    scan.Lowest = lowest;
    scan.K = float(1.0 / (double(highest) - double(lowest)));
    scan.OutputScale = outputScale;
    return scan;
}

}  // namespace

TToneMapScan ScanToneMap(const BilateralFilteredIntensity& object, const TUniversalBmpBase<float>& logPlane,
                         const TUniversalBmpBase<float>& ratios, float outputScale, bool colourCorrect) {
    return ScanPicture(object, logPlane, ratios, outputScale, colourCorrect, nullptr);
}

TToneMapScan ScanToneMapStoringColour(const BilateralFilteredIntensity& object, const TUniversalBmpBase<float>& logPlane,
                                      TUniversalBmpBase<float>& colourPlane, float outputScale, bool colourCorrect) {
    return ScanPicture(object, logPlane, colourPlane, outputScale, colourCorrect, colourPlane.Data);
}

void MapToneMapPixels(const BilateralFilteredIntensity& object, const TUniversalBmpBase<float>& logPlane,
                      const float* ratios, const TToneMapScan& scan, std::size_t first, std::size_t count,
                      float* out) {
    const ToneMapInputs in = InputsOf(object, logPlane, ratios, scan);
    (UseAvx2() ? MapNormalisedPixelsAvx2 : MapNormalisedPixels)(in, NormalisationOf(scan), first, count, out);
}

void MapToneMapPixelsToBgr(const BilateralFilteredIntensity& object, const TUniversalBmpBase<float>& logPlane,
                           const float* ratios, const TToneMapScan& scan, std::size_t first, std::size_t count,
                           unsigned char* bgr) {
    const ToneMapInputs in = InputsOf(object, logPlane, ratios, scan);
    (UseAvx2() ? MapDisplayPixelsAvx2 : MapDisplayPixels)(in, NormalisationOf(scan), first, count, bgr);
}

void MapStoredToneMapToBgr(const float* colours, const TToneMapScan& scan, std::size_t first, std::size_t count,
                           unsigned char* bgr) {
    (UseAvx2() ? MapStoredDisplayPixelsAvx2 : MapStoredDisplayPixels)(colours, NormalisationOf(scan), first, count, bgr);
}

void ToneMap(const BilateralFilteredIntensity& object, const TUniversalBmpBase<float>& logPlane,
             TUniversalBmpBase<float>& colourPlane, float outputScale, bool colourCorrect) {
    const std::int32_t W = object.Filtered.Width;
    const std::int32_t H = object.Filtered.Height;

    // The output must be a compact W x H plane of R, G, B; anything else is replaced (its
    // contents are then undefined, as the caller is expected to pass the right shape).
    if (colourPlane.Width != W || colourPlane.Height != H || colourPlane.Channels != 3 || !colourPlane.IsCompact())
        colourPlane.Allocate(W, H, 3, 0, 0);
    // Both scans seed their extremes from pixel 0: an empty picture has nothing to map.
    if (W <= 0 || H <= 0) return;

    // The scans find the black and white points; then every pixel is mapped again, normalised
    // and stored over its ratios (a pixel's ratios are all read before its values are written).
    const TToneMapScan scan = ScanToneMap(object, logPlane, colourPlane, outputScale, colourCorrect);
    float* K = colourPlane.Data;
    ForEachChunk(std::size_t(W) * std::size_t(H), [&](std::size_t, std::size_t begin, std::size_t end) {
        MapToneMapPixels(object, logPlane, K, scan, begin, end - begin, K + 3 * begin);
    });
}

}  // namespace morvik
