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

// The table index f and the whole part k of eight exponents (the steps of VeryFastPow2::Pow2 up
// to the table read).
inline void Pow2IndexAvx2(__m256 e, __m256i& f, __m256i& k) {
    const __m256 scale = _mm256_set1_ps(65536.0f), zero = _mm256_setzero_ps();
    const __m256 most = _mm256_set1_ps(4294967040.0f), half = _mm256_set1_ps(2147483648.0f);
    __m256 s = _mm256_mul_ps(e, scale);
    s = _mm256_min_ps(_mm256_max_ps(s, zero), most);
    const __m256 high = _mm256_cmp_ps(s, half, _CMP_GE_OQ);
    const __m256i n = _mm256_cvttps_epi32(_mm256_sub_ps(s, _mm256_and_ps(high, half)));
    f = _mm256_and_si256(n, _mm256_set1_epi32(0xFFFF));
    k = _mm256_and_si256(_mm256_srli_epi32(n, 16), _mm256_set1_epi32(0xFF));
}

// Table[f] with k added into the exponent field: the power of two itself.
inline __m256 Pow2OfIndexAvx2(__m256i f, __m256i k) {
    const int* table = reinterpret_cast<const int*>(FastPow2.Table);
    return _mm256_castsi256_ps(_mm256_add_epi32(_mm256_i32gather_epi32(table, f, 4), _mm256_slli_epi32(k, 23)));
}

inline __m256 Pow2Avx2(__m256 e) {
    __m256i f, k;
    Pow2IndexAvx2(e, f, k);
    return Pow2OfIndexAvx2(f, k);
}

// For the functions that use fused multiply-adds; they run only where ProcessorHasFma() holds.
#define MORVIK_WITH_FMA __attribute__((target("fma")))

// An estimate of Pow2OfIndexAvx2 without the table read: 2^x at x = f / 65536 from a polynomial
// of degree 5 (Horner's scheme in float with fused multiply-adds), k added into the exponent field
// as there. Only where ProcessorHasFma() holds. For each of the 65536 indices the polynomial's value lies within
// Pow2EstimateError (Pow2BlockAvx2.h) of Table[f], relative (a test checks them all), and the
// exponent field moves both alike: wherever the power is finite and not 0, so is the estimate,
// within that relative error of it.
MORVIK_WITH_FMA inline __m256 Pow2EstimateOfIndexAvx2(__m256i f, __m256i k) {
    const __m256 x = _mm256_mul_ps(_mm256_cvtepi32_ps(f), _mm256_set1_ps(0x1p-16f));
    __m256 p = _mm256_set1_ps(0x1.f06faep-10f);
    p = _mm256_fmadd_ps(p, x, _mm256_set1_ps(0x1.25429cp-7f));
    p = _mm256_fmadd_ps(p, x, _mm256_set1_ps(0x1.c99b9ep-5f));
    p = _mm256_fmadd_ps(p, x, _mm256_set1_ps(0x1.ebcf7ap-3f));
    p = _mm256_fmadd_ps(p, x, _mm256_set1_ps(0x1.62e526p-1f));
    p = _mm256_fmadd_ps(p, x, _mm256_set1_ps(0x1.fffffcp-1f));
    return _mm256_castsi256_ps(_mm256_add_epi32(_mm256_castps_si256(p), _mm256_slli_epi32(k, 23)));
}

}  // namespace

}  // namespace morvik
