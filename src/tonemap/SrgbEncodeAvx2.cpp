// Compiled with -mavx2 (see CMakeLists.txt); called only where UseAvx2() holds. The codes of
// eight values at a time by SrgbCodesEight (SrgbEightAvx2.h).
#include "tonemap/SrgbEncodeAvx2.h"

#include "tonemap/SrgbEightAvx2.h"

namespace morvik {

std::int32_t EncodeSrgbRowAvx2(const TSrgbTable& table, const float* values, std::int32_t count, unsigned char* codes) {
    std::int32_t x = 0;
    for (; x + 8 <= count; x += 8)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(codes + x), SrgbCodesEight(table, _mm256_loadu_ps(values + x)));
    return x;
}

std::int32_t EncodeSrgbBgrRowAvx2(const TSrgbTable& table, const float* const planes[3], std::int32_t width,
                                  unsigned char* bgr) {
    std::int32_t x = 0;
    for (; x + 8 <= width; x += 8)
        StoreBgrEight(SrgbCodesEight(table, _mm256_loadu_ps(planes[0] + x)),
                      SrgbCodesEight(table, _mm256_loadu_ps(planes[1] + x)),
                      SrgbCodesEight(table, _mm256_loadu_ps(planes[2] + x)), bgr + 3 * std::size_t(x));
    return x;
}

}  // namespace morvik
