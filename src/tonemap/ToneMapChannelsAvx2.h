// Three interleaved channels of eight pixels in AVX2 registers. Only for files compiled with -mavx2.
#pragma once

#ifndef __AVX2__
#error "ToneMapChannelsAvx2.h is for files compiled with -mavx2 only"
#endif

#include <immintrin.h>

namespace morvik {

// Internal linkage, as everything that AVX2 files share through headers.
namespace {

// R, G and B of eight pixels from their 24 ratios a | b | c (R0 G0 B0 R1 G1 B1 R2 G2 | B2 R3 ...):
// each channel is blended together from the three loads and its lanes put in order.
inline void Channels8(__m256 a, __m256 b, __m256 c, __m256& r, __m256& g, __m256& bl) {
    r = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x92), c, 0x24),
                                 _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
    g = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, c, 0x49), b, 0x24),
                                 _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6));
    bl = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x49), c, 0x92),
                                  _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
}

}  // namespace

}  // namespace morvik
