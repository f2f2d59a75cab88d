// PolyExp2 and PolyLog2 (PolynomialLog2.h) of eight values with AVX2, step for step: the same
// float operations in the same order, so the same bits. Only for files compiled with -mavx2.
#pragma once

#ifndef __AVX2__
#error "PolynomialLog2Avx2.h is for files compiled with -mavx2 only"
#endif

#include <immintrin.h>

#include <cstdint>

#include "core/FloatLanesAvx2.h"
#include "core/PolynomialLog2.h"

namespace morvik {

// Internal linkage, as everything that AVX2 files share through headers.
namespace {

inline __m256 PolyExp2Avx2(__m256 x) {
    using namespace polynomial;
    x = MinOf(MaxOf(x, Broadcast(Exp2Low)), Broadcast(Exp2High));
    const __m256i truncated = _mm256_cvttps_epi32(x);
    const __m256i whole =
        _mm256_add_epi32(truncated, _mm256_castps_si256(_mm256_cmp_ps(_mm256_cvtepi32_ps(truncated), x, _CMP_GT_OQ)));
    const __m256 f = _mm256_sub_ps(x, _mm256_cvtepi32_ps(whole));
    __m256 p = Broadcast(Exp2Poly[Exp2Terms - 1]);
    for (int i = Exp2Terms - 2; i >= 0; --i) p = _mm256_add_ps(Broadcast(Exp2Poly[i]), _mm256_mul_ps(f, p));
    p = _mm256_add_ps(Broadcast(1.0f), _mm256_mul_ps(f, p));
    return _mm256_mul_ps(_mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(whole, _mm256_set1_epi32(127)), 23)), p);
}

inline __m256 PolyLog2Avx2(__m256 v) {
    using namespace polynomial;
    const __m256i bits = _mm256_castps_si256(v);
    __m256i mantissa = _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x007FFFFF)), _mm256_set1_epi32(0x3F800000));
    __m256i exponent =
        _mm256_sub_epi32(_mm256_and_si256(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(0xFF)), _mm256_set1_epi32(127));
    const __m256i high = _mm256_cmpgt_epi32(mantissa, _mm256_set1_epi32(Sqrt2Bits));
    mantissa = _mm256_sub_epi32(mantissa, _mm256_and_si256(high, _mm256_set1_epi32(0x00800000)));
    exponent = _mm256_sub_epi32(exponent, high);  // high is -1 where set
    const __m256 m = _mm256_castsi256_ps(mantissa);
    const __m256 t = _mm256_div_ps(_mm256_sub_ps(m, Broadcast(1.0f)), _mm256_add_ps(m, Broadcast(1.0f)));
    const __m256 t2 = _mm256_mul_ps(t, t);
    __m256 p = Broadcast(Log2Poly[Log2Terms - 1]);
    for (int i = Log2Terms - 2; i >= 0; --i) p = _mm256_add_ps(Broadcast(Log2Poly[i]), _mm256_mul_ps(t2, p));
    p = _mm256_add_ps(Broadcast(1.0f), _mm256_mul_ps(t2, p));
    return _mm256_add_ps(_mm256_cvtepi32_ps(exponent), _mm256_mul_ps(_mm256_mul_ps(Broadcast(Log2Scale), t), p));
}

}  // namespace

}  // namespace morvik
