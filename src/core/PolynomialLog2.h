// log2 and 2^x of floats by polynomials, in a plain form and an AVX2 form of eight values that
// makes the same float operations in the same order (no fused multiply-add), so that a kernel
// with both paths gives the same bits on either. For the natural look's log luminance and its
// tone mapping, where the results are 8-bit codes in the end and a library call per value would
// keep the loops from running on vectors.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstdint>

namespace morvik {

namespace polynomial {

constexpr float Exp2Low = -126.0f, Exp2High = 126.0f;
// 2^f = 1 + f (p0 + f (p1 + f (p2 + f p3))) on 0 .. 1, a least-squares fit of the relative error,
// within 3.1e-6 of 2^f (sRGB codes are at least 0.4 % apart).
constexpr int Exp2Terms = 4;
constexpr float Exp2Poly[Exp2Terms] = {0.69304209f, 0.241297014f, 0.0522134638f, 0.0134417142f};
// 2 / ln 2 and the odd powers' coefficients of log2 m = (2 / ln 2) atanh t, t = (m - 1) / (m + 1):
// up to t^5, within 2e-6 of log2 m for m in sqrt(1/2) .. sqrt(2).
constexpr float Log2Scale = 2.88539008f;
constexpr int Log2Terms = 2;
constexpr float Log2Poly[Log2Terms] = {1.0f / 3.0f, 1.0f / 5.0f};
constexpr std::int32_t Sqrt2Bits = 0x3FB504F3;  // the float nearest sqrt 2

}  // namespace polynomial

// 2^x as 2^floor(x) times the polynomial of the fraction f. x is clamped to -126 .. 126, where
// 2^floor(x) is a normal float.
inline float PolyExp2(float x) {
    using namespace polynomial;
    x = std::min(std::max(x, Exp2Low), Exp2High);
    const std::int32_t truncated = std::int32_t(x);
    const std::int32_t whole = truncated - (float(truncated) > x ? 1 : 0);
    const float f = x - float(whole);
    float p = Exp2Poly[Exp2Terms - 1];
    for (int i = Exp2Terms - 2; i >= 0; --i) p = Exp2Poly[i] + f * p;
    p = 1.0f + f * p;
    return std::bit_cast<float>((whole + 127) << 23) * p;
}

// log2 v for a positive normal float: its exponent, plus log2 of its mantissa m taken into
// sqrt(1/2) .. sqrt(2), by the atanh series.
inline float PolyLog2(float v) {
    using namespace polynomial;
    const std::int32_t bits = std::bit_cast<std::int32_t>(v);
    std::int32_t mantissa = (bits & 0x007FFFFF) | 0x3F800000, exponent = ((bits >> 23) & 0xFF) - 127;
    const bool high = mantissa > Sqrt2Bits;
    mantissa -= high ? 0x00800000 : 0;  // m / 2
    exponent += high ? 1 : 0;
    const float m = std::bit_cast<float>(mantissa);
    const float t = (m - 1.0f) / (m + 1.0f), t2 = t * t;
    float p = Log2Poly[Log2Terms - 1];
    for (int i = Log2Terms - 2; i >= 0; --i) p = Log2Poly[i] + t2 * p;
    p = 1.0f + t2 * p;
    return float(exponent) + Log2Scale * t * p;
}

__attribute__((target("avx2"))) inline __m256 Broadcast(float v) { return _mm256_set1_ps(v); }

// std::max(a, b) and std::min(a, b) of a plain loop: (a < b) ? b : a and (b < a) ? b : a, which
// give a when a is NaN; the AVX2 instructions give their second operand then.
__attribute__((target("avx2"))) inline __m256 MaxOf(__m256 a, __m256 b) { return _mm256_max_ps(b, a); }
__attribute__((target("avx2"))) inline __m256 MinOf(__m256 a, __m256 b) { return _mm256_min_ps(b, a); }

// PolyExp2 and PolyLog2 of eight values, step for step.
__attribute__((target("avx2"))) inline __m256 PolyExp2Avx2(__m256 x) {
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

__attribute__((target("avx2"))) inline __m256 PolyLog2Avx2(__m256 v) {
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

}  // namespace morvik
