#include "hdr/BandPlan.h"

#include <algorithm>
#include <cmath>

namespace morvik {

// A band's decoder must first entropy-decode the rows above it, which costs about half of a whole
// decoding (libjpeg skipping to the last rows of a 24 MP sample exposure with jpeg_skip_scanlines
// took 0.47 of the time of decoding it whole, AMD EPYC), so lower bands are shorter: with that
// cost at one half, bands ending at (1 - 2^-i) / (1 - 2^-n) of the height finish together.
std::vector<std::int32_t> DecodeBandStarts(std::int32_t height, int threads, int files, int bandable) {
    // One decoder per band, and two merging threads per file beside them: merging and splitting
    // a row costs about four times as much as decoding one picture's row (24 MP on one thread, AMD
    // EPYC, `build/bench/bench_merge`: OrderAndMerge/1 + LogIntensity/1 about 190 + 220 ms,
    // DecodeExposures/1 about 300 ms for three pictures), and more threads merging beside the
    // decoders only take memory bandwidth and cache from them. A decoder that is done merges as
    // well.
    constexpr int MostBands = 8;
    int bands = bandable > 0 ? (threads - 2 * files - (files - bandable)) / bandable : 1;
    bands = std::clamp(bands, 1, MostBands);
    // Bands of fewer than a few dozen rows are not worth a decoder of their own.
    while (bands > 1 && height / bands < 64) --bands;
    std::vector<std::int32_t> starts;
    for (;; --bands) {
        starts.assign(std::size_t(bands) + 1, 0);
        const double whole = 1.0 - std::ldexp(1.0, -bands);
        for (int b = 1; b < bands; ++b) {
            const double end = (1.0 - std::ldexp(1.0, -b)) / whole * double(height);
            starts[std::size_t(b)] = std::int32_t(end) / 16 * 16;  // a whole number of MCU rows
        }
        starts[std::size_t(bands)] = height;
        bool everyBandHasRows = true;
        for (int b = 0; b < bands; ++b) everyBandHasRows = everyBandHasRows && starts[std::size_t(b) + 1] > starts[std::size_t(b)];
        if (bands == 1 || everyBandHasRows) return starts;
    }
}

}  // namespace morvik
