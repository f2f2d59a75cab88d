// Rec709Luminance (Rec709.h) with AVX2. Only for files compiled with -mavx2.
#pragma once

#ifndef __AVX2__
#error "Rec709Avx2.h is for files compiled with -mavx2 only"
#endif

#include <immintrin.h>

#include "core/Rec709.h"

namespace morvik {

// Internal linkage, as everything that AVX2 files share through headers.
namespace {

// The luminance of four pixels, one vector per channel, with the same double operations.
inline __m128 Rec709Luminance4(__m128 r, __m128 g, __m128 b) {
    const __m256d sum =
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(NaturalLumR), _mm256_cvtps_pd(r)),
                                    _mm256_mul_pd(_mm256_set1_pd(NaturalLumG), _mm256_cvtps_pd(g))),
                      _mm256_mul_pd(_mm256_set1_pd(NaturalLumB), _mm256_cvtps_pd(b)));
    return _mm256_cvtpd_ps(sum);
}

// The luminance of eight pixels, one vector per channel: two halves of four.
inline __m256 Rec709Luminance8(__m256 r, __m256 g, __m256 b) {
    return _mm256_set_m128(
        Rec709Luminance4(_mm256_extractf128_ps(r, 1), _mm256_extractf128_ps(g, 1), _mm256_extractf128_ps(b, 1)),
        Rec709Luminance4(_mm256_castps256_ps128(r), _mm256_castps256_ps128(g), _mm256_castps256_ps128(b)));
}

}  // namespace

}  // namespace morvik
