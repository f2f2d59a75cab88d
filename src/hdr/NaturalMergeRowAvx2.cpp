// NaturalMergeRow four pixels at a time with AVX2. This file alone is compiled for AVX2 (see
// CMakeLists.txt); it calls nothing inline from the headers it includes, so no AVX2 copy of a
// shared inline function can stand in for the plain one elsewhere.
//
// The same double operations per pixel as MergeNaturalPixel, in the same order: a frame of
// weight 0 adds exact zeros (0 x a finite estimate), which leave the sums as the plain loop's
// skip leaves them, and pixels that no frame weighs divide by 1 and then take the end frame's
// estimate, as the plain loop gives them. The table entries are gathered.
// (24 MP of three frames on one thread of an AMD EPYC: about 300 ms with the plain loop, 170 ms
// with this one.)
#include <immintrin.h>

#include "hdr/NaturalMergeRow.h"

namespace morvik {

namespace {

// The samples of channel c of four pixels (12 bytes of `pixels`) in 32-bit lanes.
inline __m128i Channel(__m128i pixels, int c) {
    const __m128i take = _mm_setr_epi8(char(c), -1, -1, -1, char(c + 3), -1, -1, -1, char(c + 6), -1, -1, -1,
                                       char(c + 9), -1, -1, -1);
    return _mm_shuffle_epi8(pixels, take);
}

// Four table entries at the indices of four 32-bit lanes (the masked form, whose source operand is
// given: the plain one leaves it to the compiler, which warns about it).
inline __m256d Gather(const double* table, __m128i index) {
    return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), table, index, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8);
}

// Four pixels' R, G, B (one vector per channel) stored as R, G, B, R, G, B, ...
inline void StoreInterleaved(__m128 r, __m128 g, __m128 b, float* out) {
    const __m128 low = _mm_unpacklo_ps(r, g), high = _mm_unpackhi_ps(r, g);  // r0 g0 r1 g1, r2 g2 r3 g3
    const __m128 b0r1 = _mm_shuffle_ps(b, low, _MM_SHUFFLE(2, 2, 0, 0));    // b0 b0 r1 r1
    const __m128 g1b1 = _mm_shuffle_ps(low, b, _MM_SHUFFLE(1, 1, 3, 3));    // g1 g1 b1 b1
    const __m128 b2g3 = _mm_shuffle_ps(b, high, _MM_SHUFFLE(3, 2, 3, 2));   // b2 b3 r3 g3
    _mm_storeu_ps(out, _mm_shuffle_ps(low, b0r1, _MM_SHUFFLE(2, 0, 1, 0)));      // r0 g0 b0 r1
    _mm_storeu_ps(out + 4, _mm_shuffle_ps(g1b1, high, _MM_SHUFFLE(1, 0, 2, 0))); // g1 b1 r2 g2
    _mm_storeu_ps(out + 8, _mm_shuffle_ps(b2g3, b2g3, _MM_SHUFFLE(1, 3, 2, 0))); // b2 r3 g3 b3
}

}  // namespace

std::int32_t NaturalMergeRowAvx2(const unsigned char* const* rows, int count, const double* radiance,
                                 const double* weight, std::int32_t width, float* out) {
    std::int32_t x = 0;
    // Each step reads 16 bytes from 3 x: at least 4 bytes beyond the four pixels must exist.
    for (; x + 6 <= width; x += 4) {
        const std::size_t at = std::size_t(x) * 3;
        __m256d sum[3] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
        __m256d weightSum = _mm256_setzero_pd();
        __m128i samples[2][3] = {};  // the darkest and the brightest rank's, for pixels no rank weighs
        __m128i darkestBrightest = _mm_setzero_si128();
        for (int k = 0; k < count; ++k) {
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + at));
            const __m128i c[3] = {Channel(pixels, 0), Channel(pixels, 1), Channel(pixels, 2)};
            const __m128i brightest = _mm_max_epi32(_mm_max_epi32(c[0], c[1]), c[2]);
            if (k == 0) darkestBrightest = brightest;
            for (int i = 0; i < 3; ++i) {
                if (k == 0) samples[0][i] = c[i];
                if (k == count - 1) samples[1][i] = c[i];
            }
            const __m256d w = Gather(weight, brightest);
            const double* estimate = radiance + std::size_t(k) * 256;
            for (int i = 0; i < 3; ++i) sum[i] = _mm256_add_pd(sum[i], _mm256_mul_pd(w, Gather(estimate, c[i])));
            weightSum = _mm256_add_pd(weightSum, w);
        }
        const __m256d weighted = _mm256_cmp_pd(weightSum, _mm256_setzero_pd(), _CMP_GT_OQ);
        // The fallback: the darkest rank where it is clipped, else the brightest.
        const __m128i clipped = _mm_cmpgt_epi32(darkestBrightest, _mm_set1_epi32(ClipCut - 1));
        const double* darkest = radiance;
        const double* brightest = radiance + std::size_t(count - 1) * 256;
        __m128 channel[3];
        for (int i = 0; i < 3; ++i) {
            const __m256d fallback = _mm256_blendv_pd(Gather(brightest, samples[1][i]), Gather(darkest, samples[0][i]),
                                                      _mm256_castsi256_pd(_mm256_cvtepi32_epi64(clipped)));
            const __m256d mean = _mm256_div_pd(sum[i], _mm256_blendv_pd(_mm256_set1_pd(1.0), weightSum, weighted));
            channel[i] = _mm256_cvtpd_ps(_mm256_blendv_pd(fallback, mean, weighted));
        }
        StoreInterleaved(channel[0], channel[1], channel[2], out + at);
    }
    return x;
}

}  // namespace morvik
