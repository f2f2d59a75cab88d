// The display bytes of eight pixels from an estimate C^ of their colour C = K Y (before the blend)
// and their log intensity L, through a float estimate of the dark/bright blend and the
// normalisation together with a bound of its error: where the bound puts every value on one side
// of every whole number, the estimate's bytes are the exact ones (those of ToneMapPixel.h). Only
// for files compiled with -mavx2.
//
// The estimate, in float, eight lanes, with fused multiply-adds where a product is added to (only
// where ProcessorHasFma() holds; elsewhere nothing is estimated):
//   C^ = K Y^, Y^ the power of two without the table read (Pow2EstimateOfIndexAvx2), within
//        d = Pow2EstimateError of Y, relative; so |C - C^| <= eC |C|, eC = d + 2.001u
//   w^ = (L - minL) invRangeL          v^ = 1 - w^
//   lum^ = (0.299f R^ + 0.587f G^) + 0.114f B^
//   sat^ = SaturationDark v^ + SaturationBright w^
//   S^ = lum^ + (C^ - lum^) sat^       B^ = (Dark_C v^ + Bright_C w^) S^   (B^ = S^ with factors 1)
//   o^ = B^ ks - lk,  ks = float(k OutputScale), lk = float(lowest ks)
// and without the blend o^ = C^ ks - lk.
//
// The bound. u = 2^-24, U = 2^-53; a float operation is within u of its exact result (relative),
// a double one within U (the bound below counts a rounding of the product and one of the sum for
// each fused multiply-add, which rounds once: it holds all the more); an underflow adds at most
// 2^-150 absolute, which the absolute term 2^-40 below covers many times over for |ks| <= 2^60.
// A lane is estimated only where C^ has no NaN, -2^-10 <= w^ <= 1 + 2^-10 (w lies in [0, 1] up to
// its rounding wherever minL and invRangeL are the picture's) and the error bound Err <= 1
// (below); the settings must be finite, every factor at most 2^16 in magnitude, 2^-60 <= |ks| <=
// 2^60 and |lk| <= 2^20, or nothing is estimated. M = max |C| of the pixel, mu = the larger of
// |SaturationDark| and |SaturationBright|, beta = the largest of the six balance factors'
// magnitudes. Comparing the exact steps with the estimate's, step by step (the exact side rounds
// each formula in double and then to float; every magnitude bound below has a slack of 10^-4
// relative, which also covers M^ = max |C^| in place of M):
//   w, w^ are within 1.0001u and 2.0001u of (L - minL) invRangeL, |w^| <= 1.001: |w - w^| <= 3.01u
//   v = float(1 - w): |v - v^| <= 3.01u + u |1 - w| + u |1 - w^| <= 5.02u; |v|, |v^| <= 1.001,
//     and |v| + |w|, |v^| + |w^| <= 1.003 (v is 1 - w but for its rounding, and w >= -2^-10)
//   lum within 1.0001u M of 0.299 R + 0.587 G + 0.114 B (weights in double), lum^ within 3.001u M
//     of the float weights' sum of C^, those within u M of the double ones', and those of C^ within
//     eC M of those of C: |lum - lum^| <= (5.002u + eC) M
//   sat: both within 1.0001u and 2.0001u of sd v + sb w, and of sd v^ + sb w^, which differ by at
//     most mu (5.02u + 3.01u): |sat - sat^| <= 11.04u mu, |sat|, |sat^| <= Sm = 1.0031 mu
//   S: S - S^ = (lum - lum^)(1 - sat) + (C - C^) sat + (lum^ - C^)(sat^ - sat) plus the roundings
//     of each side, u G (G = |lum| + |C - lum| |sat| <= M (1.0001 + 2.0001 Sm)) for the exact
//     side, u (4.0003 M Sm + G) for the estimate's: |S - S^| <= kS M,
//     kS = u (7.01 + 13.01 Sm + 22.09 mu) + (1 + 2 Sm) eC; |S|, |S^| <= Sg M,
//     Sg = 1.0002 + 2.0003 Sm
//   B, factors 1: the blended factor v + w (in double) is within 1.0011u of 1, so |B - S| <=
//     2.0013u |S| and B^ = S^: |B - B^| <= kB M, kB = kS + 2.0014u Sg, |B^| <= Bg M, Bg = Sg
//   B, other factors: |beta_C - beta^_C| <= 11.04u beta as for sat, both at most Bm = 1.0031
//     beta; with the roundings of the products: kB = Bm kS + 11.04u Sg beta + 2.0002u Bm Sg,
//     Bg = 1.0001 Bm Sg
//   without the blend B = C, B^ = C^: kB = eC, Bg = 1.0001
//   out = float of (B - lowest) k OutputScale in double, within 1.0001u |O| of O = (B - lowest)
//     k OutputScale; o^ within u (|O^| + |B^ ks| + 1.0001 |o^| + 1.0001 |lk|) of O^, O^ = O at
//     B^, and |O - O^| <= 1.0001 |ks| |B - B^|. For |o^| <= 257 and Err <= 1 (so |O|, |O^| < 260):
//   |out - o^| <= |ks| M (1.0001 kB + 1.0001u Bg) + u (776 + 1.0001 |lk|)
// Err is that, plus 2^-15 for the roundings of o^ - Err and o^ + Err (half a spacing of the floats
// below 512 is at most 2^-16) and 2^-40, with its two constants made 2^-16 larger than their
// values in double so that the float roundings forming it (the constants' and a multiply-add's)
// cannot bring it below them.
// So out lies in [lo, hi] = [o^ - Err, o^ + Err], and its byte, min(max(floor(out), 0), 255) (what
// TruncateBitsToByte gives for every value that is not NaN), lies between those of lo and hi;
// where the two are the same, that is the byte. Outside [-1, 257] o^ is first clamped to the
// nearer end: with Err <= 1, o^ > 257 means out > 255.9 (byte 255) and o^ < -1 means out < 0.07
// (byte 0), and the clamped bounds give those bytes. lo and hi are converted by truncation, which
// is the floor from 0 up and is 0 or below it down to -2; the saturating packs to bytes then clamp
// to 0 ... 255. Inputs that are not finite: an L fails the test of w^, a K makes C^ infinite or
// NaN, and an F only moves the table index, which both sides share.
#pragma once

#ifndef __AVX2__
#error "ToneMapEstimateAvx2.h is for files compiled with -mavx2 only"
#endif

#include <immintrin.h>

#include <cmath>

#include "core/CpuFeatures.h"
#include "tonemap/Pow2Avx2.h"
#include "tonemap/Pow2BlockAvx2.h"
#include "tonemap/ToneMapPixel.h"

namespace morvik {

// Internal linkage, as everything that AVX2 files share through headers.
namespace {

// The bytes 0 ... 255 in lanes of r, g and b (values beyond are clamped) packed per 128-bit lane as
// B0..3 G0..3 R0..3 R0..3 (pixels 4 .. 7 in the upper lane).
inline __m256i PackBytes8(__m256i r, __m256i g, __m256i b) {
    return _mm256_packus_epi16(_mm256_packus_epi32(b, g), _mm256_packus_epi32(r, r));
}

// Packed bytes (PackBytes8) stored as B, G, R per pixel into bgr[0 .. 24).
inline void StorePackedBytes8(__m256i bytes, unsigned char* bgr) {
    const __m256i order = _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1,  //
                                           0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1);
    const __m256i packed =
        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bytes, order), _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bgr), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bgr + 16), _mm256_extracti128_si256(packed, 1));
}

// How the blend's colour balance is estimated.
enum TEstimateBalance {
    NoBlend,        // no dark/bright blend: o^ from C directly
    NeutralFactor,  // all six factors 1: B^ = S^
    SharedFactor,   // one dark and one bright factor for the three channels
    EachFactor,     // a dark and a bright factor per channel
};

struct TByteEstimate {
    bool Usable = false;
    __m256 minL, invRangeL, wR, wG, wB, sd, sb, dark[3], bright[3], ks, lk, errPerM, errFloor;

    TByteEstimate(const ToneMapInputs& in, const Normalisation& n, TEstimateBalance balance) {
        constexpr double u = 0x1p-24;
        const double ks = double(float(double(n.k) * double(n.scale)));
        const double lk = double(float(double(n.lowest) * ks));
        const float factors[8] = {in.dark.red,   in.dark.green,   in.dark.blue,   in.dark.saturation,
                                  in.bright.red, in.bright.green, in.bright.blue, in.bright.saturation};
        bool sane = std::isfinite(in.minL) && std::isfinite(in.invRangeL) && std::fabs(ks) >= 0x1p-60 &&
                    std::fabs(ks) <= 0x1p60 && std::fabs(lk) <= 0x1p20;
        for (const float f : factors) sane = sane && std::fabs(f) <= 0x1p16f;  // false for NaN
        const double eC = Pow2EstimateError + 2.001 * u;
        double kB = eC, Bg = 1.0001;
        if (balance != NoBlend) {
            const double mu = std::fmax(std::fabs(double(in.dark.saturation)), std::fabs(double(in.bright.saturation)));
            const double Sm = 1.0031 * mu;
            const double kS = u * (7.01 + 13.01 * Sm + 22.09 * mu) + (1.0 + 2.0 * Sm) * eC;
            const double Sg = 1.0002 + 2.0003 * Sm;
            if (balance == NeutralFactor) {
                kB = kS + 2.0014 * u * Sg;
                Bg = Sg;
            } else {
                double beta = 0.0;
                const float d[3] = {in.dark.red, in.dark.green, in.dark.blue};
                const float b[3] = {in.bright.red, in.bright.green, in.bright.blue};
                for (int c = 0; c < 3; ++c)
                    beta = std::fmax(beta, std::fmax(std::fabs(double(d[c])), std::fabs(double(b[c]))));
                const double Bm = 1.0031 * beta;
                kB = Bm * kS + 11.04 * u * Sg * beta + 2.0002 * u * Bm * Sg;
                Bg = 1.0001 * Bm * Sg;
            }
        }
        const double grow = 1.0 + 0x1p-16;
        const double perM = std::fabs(ks) * (1.0001 * kB + 1.0001 * u * Bg) * grow;
        const double floor = (u * (776.0 + 1.0001 * std::fabs(lk)) + 0x1p-15 + 0x1p-40) * grow;
        Usable = sane && ProcessorHasFma();
        minL = _mm256_set1_ps(in.minL);
        invRangeL = _mm256_set1_ps(in.invRangeL);
        wR = _mm256_set1_ps(float(LumWeightR));
        wG = _mm256_set1_ps(float(LumWeightG));
        wB = _mm256_set1_ps(float(LumWeightB));
        sd = _mm256_set1_ps(in.dark.saturation);
        sb = _mm256_set1_ps(in.bright.saturation);
        dark[0] = _mm256_set1_ps(in.dark.red);
        dark[1] = _mm256_set1_ps(in.dark.green);
        dark[2] = _mm256_set1_ps(in.dark.blue);
        bright[0] = _mm256_set1_ps(in.bright.red);
        bright[1] = _mm256_set1_ps(in.bright.green);
        bright[2] = _mm256_set1_ps(in.bright.blue);
        this->ks = _mm256_set1_ps(float(ks));
        this->lk = _mm256_set1_ps(float(lk));
        errPerM = _mm256_set1_ps(sane ? float(perM) : 0.0f);
        errFloor = _mm256_set1_ps(sane ? float(floor) : 0.0f);
    }

    // The bytes of the eight pixels whose estimated colour is c[0 .. 2] (R, G, B) and log
    // intensity l, as B, G, R per pixel into bgr[0 .. 24), or false, having stored nothing, where
    // some value is undecided or some lane is outside what the bound covers.
    template <TEstimateBalance Balance>
    MORVIK_WITH_FMA bool Bytes8(const __m256* c, __m256 l, unsigned char* bgr) const {
        const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
        __m256 o[3];
        __m256 valid = _mm256_and_ps(_mm256_cmp_ps(c[0], c[1], _CMP_ORD_Q), _mm256_cmp_ps(c[2], c[2], _CMP_ORD_Q));
        if constexpr (Balance == NoBlend) {
            for (int ch = 0; ch < 3; ++ch) o[ch] = _mm256_fmsub_ps(c[ch], ks, lk);
        } else {
            const __m256 w = _mm256_mul_ps(_mm256_sub_ps(l, minL), invRangeL);
            valid = _mm256_and_ps(valid, _mm256_and_ps(_mm256_cmp_ps(w, _mm256_set1_ps(-0x1p-10f), _CMP_GE_OQ),
                                                       _mm256_cmp_ps(w, _mm256_set1_ps(1.0f + 0x1p-10f), _CMP_LE_OQ)));
            const __m256 v = _mm256_sub_ps(_mm256_set1_ps(1.0f), w);
            const __m256 lum = _mm256_fmadd_ps(wB, c[2], _mm256_fmadd_ps(wG, c[1], _mm256_mul_ps(wR, c[0])));
            const __m256 sat = _mm256_fmadd_ps(sd, v, _mm256_mul_ps(sb, w));
            const __m256 shared = Balance == SharedFactor ? _mm256_fmadd_ps(dark[0], v, _mm256_mul_ps(bright[0], w)) : v;
            for (int ch = 0; ch < 3; ++ch) {
                __m256 b = _mm256_fmadd_ps(_mm256_sub_ps(c[ch], lum), sat, lum);
                if constexpr (Balance == SharedFactor) b = _mm256_mul_ps(shared, b);
                if constexpr (Balance == EachFactor)
                    b = _mm256_mul_ps(_mm256_fmadd_ps(dark[ch], v, _mm256_mul_ps(bright[ch], w)), b);
                o[ch] = _mm256_fmsub_ps(b, ks, lk);
            }
        }
        const __m256 M = _mm256_max_ps(_mm256_max_ps(_mm256_and_ps(c[0], absMask), _mm256_and_ps(c[1], absMask)),
                                       _mm256_and_ps(c[2], absMask));
        const __m256 err = _mm256_fmadd_ps(M, errPerM, errFloor);
        valid = _mm256_and_ps(valid, _mm256_cmp_ps(err, _mm256_set1_ps(1.0f), _CMP_LE_OQ));
        if (_mm256_movemask_ps(valid) != 0xFF) return false;
        __m256i low[3], high[3];
        for (int ch = 0; ch < 3; ++ch) {
            const __m256 x = _mm256_min_ps(_mm256_max_ps(o[ch], _mm256_set1_ps(-1.0f)), _mm256_set1_ps(257.0f));
            low[ch] = _mm256_cvttps_epi32(_mm256_sub_ps(x, err));
            high[ch] = _mm256_cvttps_epi32(_mm256_add_ps(x, err));
        }
        const __m256i lowBytes = PackBytes8(low[0], low[1], low[2]);
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(lowBytes, PackBytes8(high[0], high[1], high[2]))) != -1) return false;
        StorePackedBytes8(lowBytes, bgr);
        return true;
    }
};

}  // namespace

}  // namespace morvik
