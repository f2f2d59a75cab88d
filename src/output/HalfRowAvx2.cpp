// Compiled with -mavx2 -mf16c (see CMakeLists.txt); called only where UseAvx2() holds and the
// processor has F16C.
//
// HalfOfSample of eight samples: a sample that is not above 0 or not finite becomes 0, one above
// the largest half the largest half, and the rest is rounded to the nearest half, ties to even,
// as the conversion instruction does in that rounding mode (the mode Imath's conversion has).
#include "output/HalfRowAvx2.h"

#include <immintrin.h>

#include "core/FloatLanesAvx2.h"

namespace morvik {

namespace {
constexpr float LargestHalf = 65504.0f;  // ExrWriter.h's, which this file does not include
}  // namespace

std::int32_t HalvesOfSamplesAvx2(const float* samples, std::int32_t count, std::uint16_t* halves) {
    std::int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 s = _mm256_loadu_ps(samples + i);
        const __m256 usable = _mm256_and_ps(_mm256_cmp_ps(s, _mm256_setzero_ps(), _CMP_GT_OQ),
                                            _mm256_cmp_ps(s, Broadcast(__builtin_inff()), _CMP_LT_OQ));
        const __m256 clamped = _mm256_min_ps(_mm256_and_ps(s, usable), Broadcast(LargestHalf));
        const __m128i h = _mm256_cvtps_ph(clamped, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(halves + i), h);
    }
    return i;
}

}  // namespace morvik
