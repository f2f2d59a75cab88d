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

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "core/CpuFeatures.h"
#include "planes/FloatErrors.h"
#include "tonemap/ToneMapRuns.h"
#include "tonemap/ToneMapTileCache.h"
#include "tonemap/ToneMapTiles.h"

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

// The black point and scale of the normalisation from the extremes of the second scan.
TToneMapScan Normalise(TToneMapScan scan, float lowest, float highest, float outputScale) {
    if (highest == 0.0f) highest = 1.0f;
    if (outputScale == 0.0f) outputScale = 1.0f;
    // A uniform grey picture with an active colour factor has no range left to stretch.
    if (highest == lowest) RaiseZeroDivide();
    scan.Lowest = lowest;
    scan.K = float(1.0 / (double(highest) - double(lowest)));
    scan.OutputScale = outputScale;
    return scan;
}

// Both scans from tile bounds (ToneMapTiles.h): the bounds of every tile are taken in one pass,
// and then only the tiles that can hold an extreme are scanned exactly, with the scans' own run
// functions. Without NaN, the extreme that a scan in storage order finds (Extremes.h) is the first
// value equal to the smallest (largest) of all; where that value is not 0 it has one bit pattern,
// and the value alone decides it. A tile whose bound is not below (above) a value that some pixel
// has cannot hold a smaller (larger) one, and is left out. The scalars are therefore those of the
// full scans bit for bit. Where an extreme comes out 0, whose sign only the order of the full scan
// settles, or where the bounds cannot decide (Mantiuk's correction, settings outside the ranges of
// ToneMapTiles.h, values that are not finite), this returns false, having decided nothing.
// With a cache (ToneMapTileCache.h) the bounds are taken from there when it holds those of these
// planes, and otherwise measured into it.
class TTileScan {
public:
    TTileScan(const BilateralFilteredIntensity& object, const float* L, const float* F, const float* K,
              std::int32_t width, std::int32_t height, bool colourCorrect, bool wide, TToneMapTileCache* cache)
        : In{L, F, K, object.Strength, object.Gamma, 0.0f, colourCorrect, 1.0f, AnyColourFactor(object), 0.0f, 1.0f,
             {object.RedDark, object.GreenDark, object.BlueDark, object.SaturationDark},
             {object.RedBright, object.GreenBright, object.BlueBright, object.SaturationBright}},
          Width(width), Height(height), Across((width + TileSide - 1) / TileSide),
          Down((height + TileSide - 1) / TileSide), Wide(wide), Cache(cache),
          Key{L, F, K, width, height, object.FilteredVersion(), wide} {}

    bool Scan(TToneMapScan& scan, float& lowest, float& highest) {
        if (!TileBoundsApply(In) || !FindBounds()) return false;
        const std::vector<TTileBounds>& bounds = *Found;
        const std::size_t tiles = bounds.size();
        std::vector<double> low(tiles), high(tiles);

        // minL and maxL: the tiles' bounds of L are values of L.
        float minL = bounds[0].lowL, maxL = bounds[0].highL;
        for (const TTileBounds& b : bounds) {
            if (b.lowL < minL) minL = b.lowL;
            if (b.highL > maxL) maxL = b.highL;
        }
        if (minL == 0.0f || maxL == 0.0f) return false;

        // minT: the tile of the lowest bound gives a t that some pixel has.
        for (std::size_t t = 0; t < tiles; ++t) low[t] = LowestCompressedLogOf(bounds[t], In.strength);
        float minT = ExactExtremes(FirstLowest(low)).minT;
        for (const LogExtremes& ex : ExactExtremesOf(Below(low, minT))) KeepLower(minT, ex.minT);
        if (minT == 0.0f) return false;

        scan.MinT = minT;
        scan.MinL = minL;
        scan.InvRangeL = maxL != minL ? float(1.0 / (double(maxL) - double(minL))) : 1.0f;
        scan.ColourCorrect = In.colourCorrect;
        scan.SaturationExponent = 1.0f;
        scan.ColourAdjust = In.colourAdjust;
        In.minT = scan.MinT;
        In.minL = scan.MinL;
        In.invRangeL = scan.InvRangeL;

        // lowest and highest: as minT, from the bounds of the values C of each tile; lowest is
        // seeded with pixel 0's Y.
        std::vector<unsigned char> bounded(tiles);
#pragma omp parallel for schedule(static) if (tiles > 1024)
        for (std::ptrdiff_t t = 0; t < std::ptrdiff_t(tiles); ++t)
            bounded[std::size_t(t)] = TileColourBounds(bounds[std::size_t(t)], In, low[std::size_t(t)], high[std::size_t(t)]);
        for (const unsigned char b : bounded)
            if (!b) return false;
        highest = 0.0f;
        KeepHigher(highest, ExactColour(FirstHighest(high)).highest);
        lowest = 0.0f;
        if (In.colourAdjust) {
            lowest = ToneMappedLuminance(In, 0);
            KeepLower(lowest, ExactColour(FirstLowest(low)).lowest);
        }
        std::vector<std::size_t> chosen;
        for (std::size_t t = 0; t < tiles; ++t)
            if (high[t] > double(highest) || (In.colourAdjust && low[t] < double(lowest))) chosen.push_back(t);
        for (const Extremes& ex : ExactColoursOf(chosen)) {
            KeepHigher(highest, ex.highest);
            if (In.colourAdjust) KeepLower(lowest, ex.lowest);
        }
        if (In.colourAdjust && lowest == 0.0f) return false;
        return true;
    }

private:
    // The bounds of every tile into `Found`: the cache's when it holds them, else measured.
    bool FindBounds() {
        if (Cache == nullptr) {
            Found = &Own;
            return MeasureTiles(Own);
        }
        Found = Cache->Find(Key);
        if (Found != nullptr) return true;
        std::vector<TTileBounds>& bounds = Cache->StartMeasure();
        if (!MeasureTiles(bounds)) return false;
        Cache->Keep(Key);
        Found = &bounds;
        return true;
    }

    // The bounds of every tile, in parallel by rows of tiles.
    bool MeasureTiles(std::vector<TTileBounds>& bounds) const {
        bounds.assign(std::size_t(Across) * std::size_t(Down), EmptyTileBounds());
        std::vector<unsigned char> finite(std::size_t(Down), 1);
#pragma omp parallel for schedule(dynamic, 1) if (Down > 1)
        for (std::int32_t ty = 0; ty < Down; ++ty) {
            const std::size_t y0 = std::size_t(ty) * TileSide, y1 = std::size_t(std::min(Height, (ty + 1) * TileSide));
            finite[std::size_t(ty)] = (Wide ? MeasureTileRowAvx2 : MeasureTileRow)(
                In.log, In.filtered, In.ratios, std::size_t(Width), y0, y1, &bounds[std::size_t(ty) * std::size_t(Across)]);
        }
        for (const unsigned char f : finite)
            if (!f) return false;
        return true;
    }

    static std::size_t FirstLowest(const std::vector<double>& v) {
        return std::size_t(std::min_element(v.begin(), v.end()) - v.begin());
    }
    static std::size_t FirstHighest(const std::vector<double>& v) {
        return std::size_t(std::max_element(v.begin(), v.end()) - v.begin());
    }
    static std::vector<std::size_t> Below(const std::vector<double>& v, float value) {
        std::vector<std::size_t> tiles;
        for (std::size_t t = 0; t < v.size(); ++t)
            if (v[t] < double(value)) tiles.push_back(t);
        return tiles;
    }

    // A run of adjacent tiles of one row of tiles: tiles [first, first + count).
    struct TSpan {
        std::size_t first, count;
    };

    // The tiles in runs of neighbours in a row of tiles (`tiles` ascending).
    std::vector<TSpan> SpansOf(const std::vector<std::size_t>& tiles) const {
        std::vector<TSpan> spans;
        for (const std::size_t t : tiles) {
            if (!spans.empty()) {
                TSpan& last = spans.back();
                const std::size_t next = last.first + last.count;
                if (t == next && next % std::size_t(Across) != 0) {
                    ++last.count;
                    continue;
                }
            }
            spans.push_back({t, 1});
        }
        return spans;
    }

    // Runs run(begin, end) over the rows of a span of tiles.
    template <typename Run>
    void ForRowsOf(TSpan span, Run&& run) const {
        const std::int32_t tx = std::int32_t(span.first % std::size_t(Across)),
                           ty = std::int32_t(span.first / std::size_t(Across));
        const std::int32_t x0 = tx * TileSide, x1 = std::min(Width, (tx + std::int32_t(span.count)) * TileSide);
        for (std::int32_t y = ty * TileSide; y < std::min(Height, (ty + 1) * TileSide); ++y) {
            const std::size_t row = std::size_t(y) * std::size_t(Width);
            run(row + std::size_t(x0), row + std::size_t(x1));
        }
    }

    // The first scan's extremes of t over a span (by value: its minT is all that is used).
    LogExtremes ExactExtremes(TSpan span) const {
        bool first = true;
        LogExtremes all{};
        ForRowsOf(span, [&](std::size_t begin, std::size_t end) {
            const LogExtremes ex = Wide ? ScanLogExtremesAvx2(In.log, In.filtered, In.strength, begin, end)
                                        : ScanLogExtremes(In.log, In.filtered, In.strength, begin, end);
            if (first) all = ex;
            else KeepLower(all.minT, ex.minT);
            first = false;
        });
        return all;
    }
    LogExtremes ExactExtremes(std::size_t t) const { return ExactExtremes(TSpan{t, 1}); }

    // The second scan's extremes of the values C over a span.
    Extremes ExactColour(TSpan span) const {
        Extremes all{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
        ForRowsOf(span, [&](std::size_t begin, std::size_t end) {
            const Extremes ex = Wide ? ScanToneMappedExtremesAvx2(In, begin, end) : ScanToneMappedExtremes(In, begin, end);
            KeepLower(all.lowest, ex.lowest);
            KeepHigher(all.highest, ex.highest);
        });
        return all;
    }
    Extremes ExactColour(std::size_t t) const { return ExactColour(TSpan{t, 1}); }

    // exact(span) for the spans of neighbouring tiles among `tiles`, in parallel, in span order.
    template <typename Exact>
    auto OverSpans(const std::vector<std::size_t>& tiles, Exact&& exact) const {
        const std::vector<TSpan> spans = SpansOf(tiles);
        std::vector<decltype(exact(spans.front()))> found(spans.size());
        const std::ptrdiff_t n = std::ptrdiff_t(spans.size());
#pragma omp parallel for schedule(dynamic, 1) if (n > 1)
        for (std::ptrdiff_t i = 0; i < n; ++i) found[std::size_t(i)] = exact(spans[std::size_t(i)]);
        return found;
    }
    std::vector<LogExtremes> ExactExtremesOf(const std::vector<std::size_t>& tiles) const {
        return OverSpans(tiles, [this](TSpan span) { return ExactExtremes(span); });
    }
    std::vector<Extremes> ExactColoursOf(const std::vector<std::size_t>& tiles) const {
        return OverSpans(tiles, [this](TSpan span) { return ExactColour(span); });
    }

    ToneMapInputs In;
    const std::int32_t Width, Height, Across, Down;
    const bool Wide;
    TToneMapTileCache* const Cache;
    const TToneMapTileKey Key;
    std::vector<TTileBounds> Own;
    const std::vector<TTileBounds>* Found = nullptr;
};

// Both scans; with `colours` given (the ratios' own buffer) the second stores each pixel's C there.
TToneMapScan ScanPicture(const BilateralFilteredIntensity& object, const TUniversalBmpBase<float>& logPlane,
                         const TUniversalBmpBase<float>& ratios, float outputScale, bool colourCorrect,
                         float* colours, TToneMapTileCache* cache) {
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
    TToneMapScan scan;
    float lowest = 0.0f, highest = 0.0f;
    if (colours == nullptr &&
        TTileScan(object, logPlane.Data, filtered.Data, ratios.Data, W, H, colourCorrect, wide, cache)
            .Scan(scan, lowest, highest))
        return Normalise(scan, lowest, highest, outputScale);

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

    scan.MinT = logEx.minT;
    scan.MinL = logEx.minL;
    scan.InvRangeL = logEx.maxL != logEx.minL ? float(1.0 / (double(logEx.maxL) - double(logEx.minL))) : 1.0f;
    scan.ColourCorrect = colourCorrect;
    scan.SaturationExponent = colourCorrect ? MantiukSaturationExponent(strength) : 1.0f;
    scan.ColourAdjust = AnyColourFactor(object);

    // Second scan: the extremes of the values C. With the dark/bright blend the black point starts
    // at pixel 0's Y; without it, it is 0.
    const ToneMapInputs in = InputsOf(object, logPlane, ratios.Data, scan);
    lowest = scan.ColourAdjust ? ToneMappedLuminance(in, 0) : 0.0f;
    highest = 0.0f;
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
    return Normalise(scan, lowest, highest, outputScale);
}

}  // namespace

TToneMapScan ScanToneMap(const BilateralFilteredIntensity& object, const TUniversalBmpBase<float>& logPlane,
                         const TUniversalBmpBase<float>& ratios, float outputScale, bool colourCorrect,
                         TToneMapTileCache* cache) {
    return ScanPicture(object, logPlane, ratios, outputScale, colourCorrect, nullptr, cache);
}

TToneMapScan ScanToneMapStoringColour(const BilateralFilteredIntensity& object, const TUniversalBmpBase<float>& logPlane,
                                      TUniversalBmpBase<float>& colourPlane, float outputScale, bool colourCorrect) {
    return ScanPicture(object, logPlane, colourPlane, outputScale, colourCorrect, colourPlane.Data, nullptr);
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
