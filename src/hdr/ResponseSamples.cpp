#include "hdr/ResponseSamples.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <omp.h>

namespace morvik {

namespace {

// ---- Choosing the pixels --------------------------------------------------------------------
// Candidates lie on a lattice of at most about 16 K points, so that the choice costs the same
// small time at any picture size. A candidate is kept when it is flat in every frame; the kept
// ones are spread over the middle frame's brightness in bins, a share of the pixels per bin, so
// that the fit sees dark, middle and bright values and not only the most common ones.

constexpr int Bins = 32;
constexpr double MostCandidates = 16384.0;
constexpr std::int64_t ParallelPixels = std::int64_t(1) << 18;  // and larger pictures scan on threads
constexpr int ScanThreads = 4;
constexpr std::int32_t PrefetchPoints = 4;

struct TCandidate {
    std::int32_t X, Y;
    int Bin;
};

// Whether every channel of every frame stays within `flatRange` over the 3 x 3 neighbourhood of
// (x, y) (which lies at least one pixel inside the picture).
bool IsFlat(const TSourceHdrBitmap* ranks, int count, std::int32_t x, std::int32_t y, int flatRange) {
    for (int k = 0; k < count; ++k) {
        const TUniversalBmpBase<unsigned char>& p = ranks[k].Pixels;
        for (int c = 0; c < 3; ++c) {
            int low = 255, high = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                const unsigned char* row = p.Row(y + dy) + 3 * std::size_t(x - 1) + std::size_t(c);
                for (int dx = 0; dx < 3; ++dx) {
                    const int v = row[3 * dx];
                    low = std::min(low, v);
                    high = std::max(high, v);
                }
            }
            if (high - low > flatRange) return false;
        }
    }
    return true;
}

// The flat lattice points, in scan order. The lattice rows are shared among up to ScanThreads
// threads and their points joined in row order afterwards, so any number of threads finds the
// same points. Each point reads nine pixels from three rows of every frame, which lie in memory
// that the decoders just wrote from other cores: on one thread the scan waits for memory most of
// its time, and a few threads wait for it side by side. More threads than that gain nothing and
// lose much on a shared machine, where the scan then waits for the threads the scheduler put
// aside. The whole calibration after decoding the 24 MP sample bracket into its radiance rows,
// caches flushed, on this AMD EPYC of 15 cores with a load average of about 48, medians of 15:
// 4.5 ms on one thread (as before the scan was shared), 2.8 ms on 2 or 4, 6.7 ms on 6, 21 ms on
// 15; on 2 pinned threads 2.3 ms. A small picture is scanned on one thread. Each point also asks
// for the neighbourhoods of the point PrefetchPoints ahead, so that their rows come from memory
// while it is tested: the calibration then took 2.3 ms on one pinned thread (4.3 ms without),
// 1.7 ms on two (2.6 ms), load average about 30, medians of 15.
std::vector<TCandidate> FlatCandidates(const TSourceHdrBitmap* ranks, int count, int flatRange, int neutralRange) {
    const TUniversalBmpBase<unsigned char>& middle = ranks[count / 2].Pixels;
    const std::int32_t width = middle.Width, height = middle.Height;
    if (width < 3 || height < 3) return {};
    const std::int32_t step =
        std::max<std::int32_t>(1, std::int32_t(std::sqrt(double(width - 2) * double(height - 2) / MostCandidates)));
    const std::int32_t latticeRows = (height - 2 + step - 1) / step;  // y = 1, 1 + step, ... below height - 1
    std::vector<std::vector<TCandidate>> byRow(static_cast<std::size_t>(latticeRows));
    const bool parallel = std::int64_t(width) * height >= ParallelPixels;
    const int threads = parallel ? std::min(omp_get_max_threads(), ScanThreads) : 1;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) if (parallel)
    for (std::int32_t row = 0; row < latticeRows; ++row) {
        const std::int32_t y = 1 + row * step;
        std::vector<TCandidate>& found = byRow[std::size_t(row)];
        for (std::int32_t x = 1; x < width - 1; x += step) {
            // The neighbourhoods a few points ahead asked from memory while this one is tested.
            const std::size_t ahead = 3 * std::size_t(std::min(x + PrefetchPoints * step, width - 2) - 1);
            for (int k = 0; k < count; ++k)
                for (int dy = -1; dy <= 1; ++dy) __builtin_prefetch(ranks[k].Pixels.Row(y + dy) + ahead);
            const unsigned char* px = middle.Pixel(x, y);
            const int spread = std::max({px[0], px[1], px[2]}) - std::min({px[0], px[1], px[2]});
            if (spread > neutralRange || !IsFlat(ranks, count, x, y, flatRange)) continue;
            const int mean = (px[0] + px[1] + px[2]) / 3;
            found.push_back({x, y, mean * Bins / 256});
        }
    }
    std::vector<TCandidate> found;
    for (const std::vector<TCandidate>& row : byRow) found.insert(found.end(), row.begin(), row.end());
    return found;
}

// At most `most` candidates, the same share for each bin, evenly spaced in scan order within
// a bin; a bin with fewer candidates than its share gives all it has.
std::vector<TCandidate> SpreadOverBins(const std::vector<TCandidate>& candidates, int most) {
    std::vector<std::vector<std::size_t>> byBin(Bins);
    for (std::size_t i = 0; i < candidates.size(); ++i) byBin[std::size_t(candidates[i].Bin)].push_back(i);
    const std::size_t share = std::size_t(std::max(1, most / Bins));
    std::vector<TCandidate> chosen;
    for (const auto& bin : byBin) {
        const std::size_t n = bin.size(), take = std::min(n, share);
        for (std::size_t t = 0; t < take; ++t) chosen.push_back(candidates[bin[t * n / take]]);
    }
    return chosen;
}

TFitSamples SamplesOf(const TSourceHdrBitmap* ranks, int count, const std::vector<TCandidate>& chosen) {
    TFitSamples samples;
    samples.Values.reserve(chosen.size() * 3 * std::size_t(count));
    std::array<bool, 256> covered{};
    for (const TCandidate& c : chosen) {
        bool pixelUsable = false;
        for (int ch = 0; ch < 3; ++ch) {
            int seen = 0;
            for (int k = 0; k < count; ++k) seen += HatWeight(ranks[k].Pixels.Pixel(c.X, c.Y)[ch]) > 0.0 ? 1 : 0;
            if (seen < 2) continue;
            pixelUsable = true;
            for (int k = 0; k < count; ++k) {
                const std::uint8_t v = ranks[k].Pixels.Pixel(c.X, c.Y)[ch];
                samples.Values.push_back(v);
                if (HatWeight(v) > 0.0) covered[v] = true;
            }
        }
        samples.UsablePixels += pixelUsable ? 1 : 0;
    }
    samples.DistinctValues = int(std::count(covered.begin(), covered.end(), true));
    return samples;
}

}  // namespace

TFitSamples ChooseFitSamples(const TSourceHdrBitmap* ranks, int count, const TCalibrationSettings& settings) {
    // Near-grey flat pixels first; flat pixels of any colour when the greys are too few.
    TFitSamples samples = SamplesOf(ranks, count,
                                    SpreadOverBins(FlatCandidates(ranks, count, settings.FlatRange,
                                                                  settings.NeutralRange), settings.MaxPixels));
    if (samples.UsablePixels < settings.MinUsablePixels && settings.NeutralRange < 255) {
        samples = SamplesOf(ranks, count,
                            SpreadOverBins(FlatCandidates(ranks, count, settings.FlatRange, 255), settings.MaxPixels));
    }
    return samples;
}

}  // namespace morvik
