// LogIntensityOf (LogIntensityPixel.h) of four luminances at a time, with the same bits: the
// logarithm in double from a table and a short series, rounded to float only where that rounding
// cannot differ from the one of the run-time library's logarithm; the other lanes are left to
// LogIntensityOf.
//
// For a positive finite float Y (a normal double, subnormal floats included) Y = 2^e m with m in
// [B, 2 B), B = 181/256 (about sqrt(1/2)); e and m come exactly from the bits of double(Y). The
// range of m is cut into 128 intervals by the 7 bits below the point of its mantissa: 75 of
// width 1/256 below 1 and 53 of width 1/128 from 1 up. Interval j has a factor a_j near 1 / (its
// middle), a whole multiple of 2^-20, and holds a_j and l_j = -ln a_j (the library's logarithm,
// within one unit of the last place); the two intervals beside 1 have a_j = 1 and l_j = 0. Then
//   ln Y = e ln 2 + l_j + ln(1 + r),   r = m a_j - 1,
// where m a_j (24 by 21 significant bits) and the subtraction are exact, |r| < 2^-7, and
//   ln(1 + r) = r - r^2/2 + r^3/3 - r^4/4 + r^5/5 - r^6/6
// leaves a remainder below r^7/7, under 2^-44 of ln(1 + r). With the roundings of the steps the
// value q = ln Y x InvLn2 is within 2^-43 of the exact product (relatively: where ln Y is small,
// e = 0 and l_j is 0 or above 2^-8 in size; ln 1 = 0 exactly), and the library's is within 2^-51.
// Their float roundings can differ only where a point halfway between two floats lies between
// them. Those points are the doubles whose 29 bits below a float's mantissa are 2^28; a lane
// whose q is within 2^15 units of its last place of one (at least 2^-38 |q|: every q but 0 is a
// normal float's size; about one lane in 11000) is said to be unsure and gets the library's
// logarithm. So do the lanes whose Y is not a positive finite float.
//
// Included only by files compiled with -mavx2.
#pragma once

#include <immintrin.h>

#include <cmath>

#include "core/Luminance.h"

namespace morvik {

namespace {

constexpr int LogTableBits = 7;
constexpr int LogTableSize = 1 << LogTableBits;
// The mantissa bits of B = 181/256 = 2^-1 x 1.4140625, whose first 7 are 53 and the rest 0.
constexpr long long LogIntervalOffset = 53LL << (52 - LogTableBits);
// The double bits of B.
constexpr long long LogLowestMantissaBits = 0x3FE0000000000000LL + LogIntervalOffset;

// a_j and l_j of interval j, side by side so that one load gives both.
struct alignas(16) TLogInterval {
    double Factor;   // a_j
    double LogOfOne; // l_j = -ln a_j
};

struct TLogTable {
    TLogInterval Interval[LogTableSize];

    TLogTable() {
        const int belowOne = 256 - 181;  // the intervals of width 1/256 from B to 1
        for (int j = 0; j < LogTableSize; ++j) {
            const double low = j < belowOne ? double(181 + j) / 256.0 : 1.0 + double(j - belowOne) / 128.0;
            const double width = j < belowOne ? 1.0 / 256.0 : 1.0 / 128.0;
            const double middle = low + width / 2.0;
            const bool besideOne = j == belowOne - 1 || j == belowOne;
            const double factor = besideOne ? 1.0 : std::nearbyint(0x1p20 / middle) * 0x1p-20;
            Interval[j] = TLogInterval{factor, besideOne ? 0.0 : -std::log(factor)};
        }
    }
};

// The log intensities of the four luminances y; `unsure` gets a bit (1 << lane) for every lane
// whose value must come from LogIntensityOf instead.
inline __m128 LogIntensityLanesAvx2(__m128 y, const TLogTable& table, int& unsure) {
    const __m256d yd = _mm256_cvtps_pd(y);
    const __m256i bits = _mm256_castpd_si256(yd);
    // t: the bits less B's mantissa bits. Its exponent field is e + 1022, its top 7 mantissa bits
    // the interval, and its mantissa bits with those of B added give m.
    const __m256i t = _mm256_sub_epi64(bits, _mm256_set1_epi64x(LogIntervalOffset));
    const __m256i field = _mm256_srli_epi64(t, 52);
    const __m256d e = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(field, _mm256_set1_epi64x(0x4330000000000000LL))),
                                    _mm256_set1_pd(4503599627370496.0 + 1022.0));
    const __m256d m = _mm256_castsi256_pd(_mm256_add_epi64(
        _mm256_and_si256(t, _mm256_set1_epi64x(0x000FFFFFFFFFFFFFLL)), _mm256_set1_epi64x(LogLowestMantissaBits)));
    const __m256i j = _mm256_and_si256(_mm256_srli_epi64(t, 52 - LogTableBits), _mm256_set1_epi64x(LogTableSize - 1));
    const __m128i j01 = _mm256_castsi256_si128(j), j23 = _mm256_extracti128_si256(j, 1);
    const double* entries = &table.Interval[0].Factor;
    const __m128d e0 = _mm_load_pd(entries + 2 * _mm_cvtsi128_si64(j01));
    const __m128d e1 = _mm_load_pd(entries + 2 * _mm_extract_epi64(j01, 1));
    const __m128d e2 = _mm_load_pd(entries + 2 * _mm_cvtsi128_si64(j23));
    const __m128d e3 = _mm_load_pd(entries + 2 * _mm_extract_epi64(j23, 1));
    const __m256d even = _mm256_set_m128d(e2, e0), odd = _mm256_set_m128d(e3, e1);
    const __m256d factor = _mm256_unpacklo_pd(even, odd), logOfOne = _mm256_unpackhi_pd(even, odd);

    const __m256d r = _mm256_sub_pd(_mm256_mul_pd(m, factor), _mm256_set1_pd(1.0));
    __m256d p = _mm256_set1_pd(-1.0 / 6.0);
    p = _mm256_add_pd(_mm256_mul_pd(p, r), _mm256_set1_pd(1.0 / 5.0));
    p = _mm256_add_pd(_mm256_mul_pd(p, r), _mm256_set1_pd(-1.0 / 4.0));
    p = _mm256_add_pd(_mm256_mul_pd(p, r), _mm256_set1_pd(1.0 / 3.0));
    p = _mm256_add_pd(_mm256_mul_pd(p, r), _mm256_set1_pd(-1.0 / 2.0));
    const __m256d ln1r = _mm256_add_pd(r, _mm256_mul_pd(_mm256_mul_pd(r, r), p));
    const __m256d lnY =
        _mm256_add_pd(_mm256_mul_pd(e, _mm256_set1_pd(detail::Ln2)), _mm256_add_pd(logOfOne, ln1r));
    const __m256d q = _mm256_mul_pd(lnY, _mm256_set1_pd(double(InvLn2)));

    // Unsure: q within 2^15 units of its last place of a point halfway between two floats (the
    // 29 bits below a float's mantissa 2^28, give or take 2^15), or y not a positive finite float.
    const __m256i near = _mm256_and_si256(_mm256_add_epi64(_mm256_castpd_si256(q), _mm256_set1_epi64x(0x8000 - 0x10000000LL)),
                                          _mm256_set1_epi64x(0x1FFFFFFF));
    const __m256i halfway = _mm256_cmpeq_epi64(_mm256_srli_epi64(near, 16), _mm256_setzero_si256());
    const __m128 finite = _mm_and_ps(_mm_cmp_ps(y, _mm_setzero_ps(), _CMP_GT_OQ),
                                     _mm_cmp_ps(y, _mm_set1_ps(__builtin_huge_valf()), _CMP_LT_OQ));
    unsure = _mm256_movemask_pd(_mm256_castsi256_pd(halfway)) | (_mm_movemask_ps(finite) ^ 15);
    return _mm256_cvtpd_ps(q);
}

}  // namespace

}  // namespace morvik
