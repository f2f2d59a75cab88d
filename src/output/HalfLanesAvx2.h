// HalfOfSample of eight samples in one vector, for the files compiled with -mavx2 -mf16c (see
// CMakeLists.txt) and called only where UseAvx2() holds and the processor has F16C: a sample that
// is not above 0 or not finite becomes 0, one above the largest half the largest half, and the
// rest is rounded to the nearest half, ties to even, as the conversion instruction does in that
// rounding mode (the mode Imath's conversion has). HalvesOfSamples, which the tests hold to
// HalfOfSample for every float, converts with it.
#pragma once

#include <immintrin.h>

#include "core/FloatLanesAvx2.h"

namespace morvik {

inline __m128i HalvesOfEight(__m256 s) {
    constexpr float largestHalf = 65504.0f;  // ExrWriter.h's LargestHalf
    const __m256 usable = _mm256_and_ps(_mm256_cmp_ps(s, _mm256_setzero_ps(), _CMP_GT_OQ),
                                        _mm256_cmp_ps(s, Broadcast(__builtin_inff()), _CMP_LT_OQ));
    const __m256 clamped = _mm256_min_ps(_mm256_and_ps(s, usable), Broadcast(largestHalf));
    return _mm256_cvtps_ph(clamped, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}

}  // namespace morvik
