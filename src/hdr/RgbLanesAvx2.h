// Eight pixels of three float channels (R, G, B, R, G, B, ... : 24 floats in three registers)
// turned into one register per channel and back, by blends and lane permutations only.
//
// Included only by files compiled with -mavx2.
#pragma once

#include <immintrin.h>

namespace morvik {

namespace {

// Blend masks of the lanes i with i % 3 == 0, 1 and 2.
constexpr int LanesThird0 = 0x49, LanesThird1 = 0x92, LanesThird2 = 0x24;

// The channels of the pixels in p[0 .. 23].
inline void LoadRgbLanes(const float* p, __m256& r, __m256& g, __m256& b) {
    const __m256 a0 = _mm256_loadu_ps(p), a1 = _mm256_loadu_ps(p + 8), a2 = _mm256_loadu_ps(p + 16);
    // Pixel j's sample of a channel sits in lane 3 j + c of the 24: blending the three registers
    // by the lane's place modulo 3 gathers a channel in a permuted order, which one permutation
    // puts right.
    const __m256 rs = _mm256_blend_ps(_mm256_blend_ps(a0, a1, LanesThird1), a2, LanesThird2);
    const __m256 gs = _mm256_blend_ps(_mm256_blend_ps(a0, a1, LanesThird2), a2, LanesThird0);
    const __m256 bs = _mm256_blend_ps(_mm256_blend_ps(a0, a1, LanesThird0), a2, LanesThird1);
    r = _mm256_permutevar8x32_ps(rs, _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
    g = _mm256_permutevar8x32_ps(gs, _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6));
    b = _mm256_permutevar8x32_ps(bs, _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
}

// The inverse of LoadRgbLanes: the pixels of the channels r, g, b into p[0 .. 23].
inline void StoreRgbLanes(float* p, __m256 r, __m256 g, __m256 b) {
    const __m256 rs = _mm256_permutevar8x32_ps(r, _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
    const __m256 gs = _mm256_permutevar8x32_ps(g, _mm256_setr_epi32(5, 0, 3, 6, 1, 4, 7, 2));
    const __m256 bs = _mm256_permutevar8x32_ps(b, _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
    _mm256_storeu_ps(p, _mm256_blend_ps(_mm256_blend_ps(rs, gs, LanesThird1), bs, LanesThird2));
    _mm256_storeu_ps(p + 8, _mm256_blend_ps(_mm256_blend_ps(rs, bs, LanesThird0), gs, LanesThird2));
    _mm256_storeu_ps(p + 16, _mm256_blend_ps(_mm256_blend_ps(rs, gs, LanesThird0), bs, LanesThird1));
}

}  // namespace

}  // namespace morvik
