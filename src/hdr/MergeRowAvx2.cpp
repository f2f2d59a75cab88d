// MergeRow eight pixels at a time with AVX2 (MergeRowLanesAvx2.h). This file alone is compiled
// for AVX2; it calls nothing inline from the headers it includes but their internal helpers, so
// no AVX2 copy of a shared inline function can stand in for the plain one elsewhere. The merged
// channels go back into R, G, B order by lane permutations (RgbLanesAvx2.h), three stores per
// eight pixels.
// (24 MP merged on one thread, fresh output pages included, a shared AMD EPYC,
// `build/bench/bench_merge --benchmark_filter=OrderAndMerge/threads:1`, medians of 5 run
// alternately with the four-pixel form that stored each float by itself: about 115-128 ms with
// that, 90 ms with this.)
#include <immintrin.h>

#include "hdr/MergeRow.h"
#include "hdr/MergeRowLanesAvx2.h"
#include "hdr/RgbLanesAvx2.h"

namespace morvik {

std::int32_t MergeRowAvx2(const unsigned char* const* in, int count, const double* scaled, std::int32_t width,
                          float* out) {
    std::int32_t x = 0;
    // Each step reads 28 bytes from 3 x: at least 4 bytes beyond the eight pixels must exist.
    for (; x + 10 <= width; x += 8) {
        const std::size_t at = std::size_t(x) * 3;
        __m256 channel[3];
        MergeEightLanes(in, count, scaled, at, channel);
        StoreRgbLanes(out + at, channel[0], channel[1], channel[2]);
    }
    return x;
}

}  // namespace morvik
