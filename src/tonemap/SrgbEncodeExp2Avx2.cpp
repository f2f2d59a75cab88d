// Compiled with -mavx2 (see CMakeLists.txt); called only where UseAvx2() holds.
#include "tonemap/SrgbEncodeExp2Avx2.h"

#include <immintrin.h>

#include "tonemap/SrgbEncodeExp2.h"
#include "tonemap/SrgbEncodeLanesAvx2.h"

namespace morvik {

std::int32_t EncodeSrgbExp2RowAvx2(const TSrgbExp2Table& table, const float* z, std::int32_t count, unsigned char* codes) {
    const TSrgbExp2Lanes lanes(table);
    std::int32_t x = 0;
    for (; x + 8 <= count; x += 8)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(codes + x), BytesOf(lanes.Codes(_mm256_loadu_ps(z + x))));
    return x;
}

}  // namespace morvik
