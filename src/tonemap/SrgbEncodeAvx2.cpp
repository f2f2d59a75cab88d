// Compiled with -mavx2 (see CMakeLists.txt); called only where UseAvx2() holds.
//
// SrgbCodeOf of eight values at a time: TSrgbLanes (SrgbEncodeLanesAvx2.h).
#include "tonemap/SrgbEncodeAvx2.h"

#include <immintrin.h>

#include "tonemap/SrgbEncode.h"
#include "tonemap/SrgbEncodeLanesAvx2.h"

namespace morvik {

std::int32_t EncodeSrgbRowAvx2(const TSrgbTable& table, const float* values, std::int32_t count, unsigned char* codes) {
    const TSrgbLanes lanes(table);
    std::int32_t x = 0;
    for (; x + 8 <= count; x += 8)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(codes + x), BytesOf(lanes.Codes(_mm256_loadu_ps(values + x))));
    return x;
}

std::int32_t EncodeSrgbBgrRowAvx2(const TSrgbTable& table, const float* const planes[3], std::int32_t width,
                                  unsigned char* bgr) {
    const TSrgbLanes lanes(table);
    std::int32_t x = 0;
    for (; x + 8 <= width; x += 8)
        StoreBgr(lanes.Codes(_mm256_loadu_ps(planes[0] + x)), lanes.Codes(_mm256_loadu_ps(planes[1] + x)),
                 lanes.Codes(_mm256_loadu_ps(planes[2] + x)), bgr + 3 * std::size_t(x));
    return x;
}

}  // namespace morvik
