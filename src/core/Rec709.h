// Rec. 709 luminance, the weights of the sRGB primaries: the luminance of the natural look, whose
// pictures are encoded for sRGB displays. (The specified look keeps its own weights, Luminance.h.)
#pragma once

#include <immintrin.h>

namespace morvik {

constexpr double NaturalLumR = 0.2126, NaturalLumG = 0.7152, NaturalLumB = 0.0722;

// The luminance of one R, G, B pixel: the weighted sum in double, rounded to float.
inline float Rec709Luminance(const float* rgb) {
    return float(NaturalLumR * double(rgb[0]) + NaturalLumG * double(rgb[1]) + NaturalLumB * double(rgb[2]));
}

// The same for four pixels, one vector per channel, with the same double operations.
__attribute__((target("avx2"))) inline __m128 Rec709Luminance4(__m128 r, __m128 g, __m128 b) {
    const __m256d sum =
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(NaturalLumR), _mm256_cvtps_pd(r)),
                                    _mm256_mul_pd(_mm256_set1_pd(NaturalLumG), _mm256_cvtps_pd(g))),
                      _mm256_mul_pd(_mm256_set1_pd(NaturalLumB), _mm256_cvtps_pd(b)));
    return _mm256_cvtpd_ps(sum);
}

}  // namespace morvik
