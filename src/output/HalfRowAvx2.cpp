// Compiled with -mavx2 -mf16c (see CMakeLists.txt); called only where UseAvx2() holds and the
// processor has F16C.
#include "output/HalfRowAvx2.h"

#include <immintrin.h>

#include "output/HalfLanesAvx2.h"

namespace morvik {

std::int32_t HalvesOfSamplesAvx2(const float* samples, std::int32_t count, std::uint16_t* halves) {
    std::int32_t i = 0;
    for (; i + 8 <= count; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(halves + i), HalvesOfEight(_mm256_loadu_ps(samples + i)));
    return i;
}

}  // namespace morvik
