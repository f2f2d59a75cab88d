// Compiled with -mavx2 (see CMakeLists.txt); called only where UseAvx2() holds.
//
// The merge of eight pixels (MergeRowLanesAvx2.h) goes into their split (LogIntensityLanesAvx2.h)
// through a block of 64 pixels held by channel on the stack: the merged radiance is never put
// into R, G, B order, stored, loaded back and taken apart into channels again, and each row of
// the colour plane is written once. Merging and splitting each group of eight in one step was
// slower than the two steps apart (on a scratch harness of 24 MP: about 165 against 150 ms):
// one group's long chain of dependent operations left the processor too little to overlap.
// The blocks keep the two loops apart. (24 MP on one thread of a shared AMD EPYC under load,
// `build/bench/bench_merge --benchmark_filter=MergeAndSplit/threads:1`, medians of 3, run
// alternately with the merge and then the split of each row: 168-172 ms with those, 145-153 ms
// with this.)
#include "hdr/MergeRowSplitAvx2.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>

#include "hdr/LogIntensityLanesAvx2.h"
#include "hdr/MergeRowLanesAvx2.h"

namespace morvik {

std::int32_t MergeRowSplitAvx2(const unsigned char* const* in, int count, const double* scaled, std::int32_t width,
                               float* out, float* intensity) {
    static const TLogTable table;
    constexpr std::int32_t Block = 64;
    alignas(32) float channels[3][Block];
    std::int32_t x = 0;
    // Each step reads 28 bytes from 3 x: at least 4 bytes beyond the eight pixels must exist.
    const std::int32_t end = width >= 10 ? (width - 2) / 8 * 8 : 0;
    while (x < end) {
        const std::int32_t n = std::min(Block, end - x);
        for (std::int32_t i = 0; i < n; i += 8) {
            __m256 channel[3];
            MergeEightLanes(in, count, scaled, std::size_t(x + i) * 3, channel);
            for (int c = 0; c < 3; ++c) _mm256_store_ps(channels[c] + i, channel[c]);
        }
        for (std::int32_t i = 0; i < n; i += 8)
            SplitEightLanes(_mm256_load_ps(channels[0] + i), _mm256_load_ps(channels[1] + i), _mm256_load_ps(channels[2] + i),
                            table, out + std::size_t(x + i) * 3, intensity + x + i);
        x += n;
    }
    return x;
}

}  // namespace morvik
