// Compiled with -mavx2 (see CMakeLists.txt); called only where UseAvx2() holds.
//
// The luminance in double as Rec709Luminance forms it (four pixels per vector of doubles, twice),
// the floor at the smallest normal float as the plain loop's std::max takes it (MaxOf, which
// keeps a NaN as std::max does: core/FloatLanesAvx2.h), and PolyLog2 step for step.
#include "hdr/NaturalLogLuminanceAvx2.h"

#include <immintrin.h>

#include <limits>

#include "core/FloatLanesAvx2.h"
#include "core/PolynomialLog2Avx2.h"
#include "core/Rec709Avx2.h"

namespace morvik {

std::size_t NaturalLogLuminanceRunAvx2(const float* rgb, float* out, std::size_t count) {
    const __m256 least = Broadcast(std::numeric_limits<float>::min());
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const float* px = rgb + 3 * i;
        __m256 c3[3];
        LoadChannels8(px, c3);
        const __m256 y = Rec709Luminance8(c3[0], c3[1], c3[2]);
        _mm256_storeu_ps(out + i, PolyLog2Avx2(MaxOf(y, least)));
    }
    return i;
}

}  // namespace morvik
