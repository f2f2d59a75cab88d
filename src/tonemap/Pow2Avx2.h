// The table power of two of eight exponents with AVX2: VeryFastPow2::Pow2 lane by lane.
// Only for files compiled with -mavx2.
//
// The steps of VeryFastPow2::Pow2 on vectors. s = e x 65536 (exact as in float); s not >= 0 (NaN
// included) becomes 0 and s above 4294967040 becomes that bound (max and min return their second
// operand for a NaN and for equal zeros, whose index is 0 either way); the integer part's low 24
// bits, which are all that the index and the exponent use, are those of s - 2^31 for s >= 2^31
// (s is then a multiple of 256), of s itself otherwise; then the table entry plus k << 23.
#pragma once

#ifndef __AVX2__
#error "Pow2Avx2.h is for files compiled with -mavx2 only"
#endif

#include <immintrin.h>

#include "tonemap/VeryFastPow2.h"

namespace morvik {

// Internal linkage, as everything that AVX2 files share through headers.
namespace {

inline __m256 Pow2Avx2(__m256 e) {
    const __m256 scale = _mm256_set1_ps(65536.0f), zero = _mm256_setzero_ps();
    const __m256 most = _mm256_set1_ps(4294967040.0f), half = _mm256_set1_ps(2147483648.0f);
    const __m256i low16 = _mm256_set1_epi32(0xFFFF), low8 = _mm256_set1_epi32(0xFF);
    const int* table = reinterpret_cast<const int*>(FastPow2.Table);
    __m256 s = _mm256_mul_ps(e, scale);
    s = _mm256_min_ps(_mm256_max_ps(s, zero), most);
    const __m256 high = _mm256_cmp_ps(s, half, _CMP_GE_OQ);
    const __m256i n = _mm256_cvttps_epi32(_mm256_sub_ps(s, _mm256_and_ps(high, half)));
    const __m256i f = _mm256_and_si256(n, low16);
    const __m256i k = _mm256_and_si256(_mm256_srli_epi32(n, 16), low8);
    return _mm256_castsi256_ps(_mm256_add_epi32(_mm256_i32gather_epi32(table, f, 4), _mm256_slli_epi32(k, 23)));
}

}  // namespace

}  // namespace morvik
