// Compiled with -mavx2 (see CMakeLists.txt); called only where UseAvx2() holds.
//
// The split of eight pixels at a time (LogIntensityLanesAvx2.h), their channels taken apart by
// lane permutations (RgbLanesAvx2.h).
// (24 MP on one thread of a shared AMD EPYC, BM_LogIntensity/threads:1 of `build/bench/bench_merge`,
// medians of 5 run alternately: about 105 ms with four pixels a step and the logarithm's series
// of ten terms with a division, 63-66 ms with this.)
#include "hdr/LogIntensityAvx2.h"

#include <immintrin.h>

#include "hdr/LogIntensityLanesAvx2.h"
#include "hdr/RgbLanesAvx2.h"

namespace morvik {

std::size_t ComputeLogIntensityRunAvx2(float* rgb, float* intensity, std::size_t count) {
    static const TLogTable table;
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        float* c = rgb + 3 * i;
        __m256 r, g, b;
        LoadRgbLanes(c, r, g, b);
        SplitEightLanes(r, g, b, table, c, intensity + i);
    }
    return i;
}

}  // namespace morvik
