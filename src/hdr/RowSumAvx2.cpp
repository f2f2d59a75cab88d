// Compiled with -mavx2 (see CMakeLists.txt); called only where UseAvx2() holds.
//
// The absolute differences from 0 of 32 bytes, added up in groups of eight (vpsadbw), are four
// 64-bit sums of at most 8 x 255 each: a row's sum is the sum of those, exact in any order.
#include "hdr/RowSumAvx2.h"

#include <immintrin.h>

namespace morvik {

std::int64_t RowSumAvx2(const unsigned char* samples, std::int64_t count, std::int64_t& done) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i sums = _mm256_setzero_si256(), more = _mm256_setzero_si256();
    std::int64_t i = 0;
    // Two registers of sums, so that two loads are in flight at once.
    for (; i + 64 <= count; i += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + i + 32));
        sums = _mm256_add_epi64(sums, _mm256_sad_epu8(a, zero));
        more = _mm256_add_epi64(more, _mm256_sad_epu8(b, zero));
    }
    for (; i + 32 <= count; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + i));
        sums = _mm256_add_epi64(sums, _mm256_sad_epu8(a, zero));
    }
    done = i;
    sums = _mm256_add_epi64(sums, more);
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return _mm_cvtsi128_si64(s) + _mm_extract_epi64(s, 1);
}

}  // namespace morvik
