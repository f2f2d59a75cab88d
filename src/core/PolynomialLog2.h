// log2 and 2^x of floats by polynomials, for the natural look's log luminance and its tone
// mapping, where the results are 8-bit codes in the end and a library call per value would keep
// the loops from running on vectors. This is the plain form; PolynomialLog2Avx2.h makes the same
// float operations in the same order on eight values (no fused multiply-add), so that a kernel
// with both paths gives the same bits on either.
#pragma once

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

// Internal linkage: files compiled for AVX2 include this header too, and an out-of-line copy
// compiled there must never stand in for the plain files' own.
namespace {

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

}  // namespace

}  // namespace morvik
