// LogIntensityOf (LogIntensityPixel.h) of four luminances at a time, with the same bits: the
// logarithm in double by its series, rounded to float only where that rounding cannot differ
// from the one of the run-time library's logarithm; the other lanes are left to LogIntensityOf.
//
// For a positive finite float Y = 2^e m, with m in [sqrt(1/2), sqrt(2)) (exact: Y is a float,
// so m and e come from the bits of double(Y)),
//   ln Y = e ln 2 + ln m,   ln m = 2 s (1 + s^2/3 + s^4/5 + ... + s^18/19),   s = (m - 1) / (m + 1),
// where |s| < 0.1716 leaves a series remainder below 2^-54 of ln m; with the roundings of the
// steps the value q = ln Y x InvLn2 is within 2^-48 of the exact product (relatively; ln 1 = 0
// exactly), and so is the library's (glibc's log is within one unit of the last place). The
// float roundings of the two can differ only where a point halfway between two floats lies
// between them, that is within 2^-47 of q: a lane whose q - 2^-40 |q| and q + 2^-40 |q| round to
// different floats (about one in 30000) is said to be unsure and gets the library's logarithm.
// So do the lanes whose Y is not a positive finite float.
//
// Included only by files compiled with -mavx2.
#pragma once

#include <immintrin.h>

#include "core/Luminance.h"

namespace morvik {

namespace {

// The log intensities of the four luminances y; `unsure` gets a bit (1 << lane) for every lane
// whose value must come from LogIntensityOf instead.
inline __m128 LogIntensityLanesAvx2(__m128 y, int& unsure) {
    const __m256d yd = _mm256_cvtps_pd(y);
    const __m256i bits = _mm256_castpd_si256(yd);
    // m in [1, 2) and the biased exponent, as a double by the 2^52 trick.
    const __m256i mantissaBits = _mm256_and_si256(bits, _mm256_set1_epi64x(0x000FFFFFFFFFFFFFLL));
    __m256d m = _mm256_castsi256_pd(_mm256_or_si256(mantissaBits, _mm256_set1_epi64x(0x3FF0000000000000LL)));
    const __m256i biased = _mm256_srli_epi64(bits, 52);
    __m256d e = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(biased, _mm256_set1_epi64x(0x4330000000000000LL))),
                              _mm256_set1_pd(4503599627370496.0 + 1023.0));
    // m in [sqrt(1/2), sqrt(2)): halved (exactly) where it is above sqrt(2), e one up.
    const __m256d high = _mm256_cmp_pd(m, _mm256_set1_pd(1.4142135623730951), _CMP_GT_OQ);
    m = _mm256_blendv_pd(m, _mm256_mul_pd(m, _mm256_set1_pd(0.5)), high);
    e = _mm256_add_pd(e, _mm256_and_pd(high, _mm256_set1_pd(1.0)));

    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d s = _mm256_div_pd(_mm256_sub_pd(m, one), _mm256_add_pd(m, one));
    const __m256d s2 = _mm256_mul_pd(s, s);
    __m256d p = _mm256_set1_pd(1.0 / 19.0);
    p = _mm256_add_pd(_mm256_mul_pd(p, s2), _mm256_set1_pd(1.0 / 17.0));
    p = _mm256_add_pd(_mm256_mul_pd(p, s2), _mm256_set1_pd(1.0 / 15.0));
    p = _mm256_add_pd(_mm256_mul_pd(p, s2), _mm256_set1_pd(1.0 / 13.0));
    p = _mm256_add_pd(_mm256_mul_pd(p, s2), _mm256_set1_pd(1.0 / 11.0));
    p = _mm256_add_pd(_mm256_mul_pd(p, s2), _mm256_set1_pd(1.0 / 9.0));
    p = _mm256_add_pd(_mm256_mul_pd(p, s2), _mm256_set1_pd(1.0 / 7.0));
    p = _mm256_add_pd(_mm256_mul_pd(p, s2), _mm256_set1_pd(1.0 / 5.0));
    p = _mm256_add_pd(_mm256_mul_pd(p, s2), _mm256_set1_pd(1.0 / 3.0));
    p = _mm256_add_pd(_mm256_mul_pd(p, s2), one);
    const __m256d lnM = _mm256_mul_pd(_mm256_add_pd(s, s), p);
    const __m256d lnY = _mm256_add_pd(_mm256_mul_pd(e, _mm256_set1_pd(detail::Ln2)), lnM);
    const __m256d q = _mm256_mul_pd(lnY, _mm256_set1_pd(double(InvLn2)));

    // Unsure: q near a point halfway between two floats, or y not a positive finite float.
    const __m256d margin = _mm256_mul_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), q), _mm256_set1_pd(0x1p-40));
    const __m128 below = _mm256_cvtpd_ps(_mm256_sub_pd(q, margin));
    const __m128 above = _mm256_cvtpd_ps(_mm256_add_pd(q, margin));
    const __m128 finite = _mm_and_ps(_mm_cmp_ps(y, _mm_setzero_ps(), _CMP_GT_OQ),
                                     _mm_cmp_ps(y, _mm_set1_ps(__builtin_huge_valf()), _CMP_LT_OQ));
    const __m128 differ = _mm_castsi128_ps(
        _mm_xor_si128(_mm_cmpeq_epi32(_mm_castps_si128(below), _mm_castps_si128(above)), _mm_set1_epi32(-1)));
    unsure = _mm_movemask_ps(_mm_or_ps(differ, _mm_andnot_ps(finite, _mm_castsi128_ps(_mm_set1_epi32(-1)))));
    return _mm256_cvtpd_ps(q);
}

}  // namespace

}  // namespace morvik
