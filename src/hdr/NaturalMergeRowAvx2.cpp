// NaturalMergeRow four pixels at a time with AVX2. This file alone is compiled for AVX2 (see
// CMakeLists.txt); it calls nothing inline from the headers it includes, so no AVX2 copy of a
// shared inline function can stand in for the plain one elsewhere.
//
// The same double operations per pixel as MergeNaturalPixel, in the same order: a frame that
// weighs 0 in all four pixels is skipped, as the plain loop skips it per pixel; one that weighs 0
// in some of them adds exact zeros there (0 x a finite estimate), which leave those sums as the
// plain loop's skip leaves them; and pixels that no frame weighs divide by 1 and then take the end
// frame's estimate, as the plain loop gives them. The weights and table entries are loaded one
// by one, which on this machine is faster than gathering them.
// It does not pay here yet: 16 MP of three frames on one thread of an AMD EPYC, the merge with its
// log luminance in `build/tools/morvik-natural --times --threads 1 [--plain]` on the shared
// mountain_sunset_16mp bracket, fastest of 7 on a busy machine: about 0.12 s with this form and
// 0.11 s with the plain loop (the gathered form before it took about 0.14 s). The plain loop skips
// each frame that a pixel does not weigh; this form can skip a frame only for all four pixels.
#include <immintrin.h>

#include "hdr/NaturalMergeRow.h"

namespace morvik {

namespace {

// The largest of a pixel's three samples.
inline int Brightest(const unsigned char* p) {
    const int rg = p[0] > p[1] ? p[0] : p[1];
    return rg > p[2] ? rg : p[2];
}

// The table entries of channel c of four pixels, whose samples are p[0 .. 11].
inline __m256d Entries(const double* table, const unsigned char* p, int c) {
    return _mm256_setr_pd(table[p[c]], table[p[c + 3]], table[p[c + 6]], table[p[c + 9]]);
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
    for (; x + 4 <= width; x += 4) {
        const std::size_t at = std::size_t(x) * 3;
        __m256d sum[3] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
        __m256d weightSum = _mm256_setzero_pd();
        __m128i darkestBrightest = _mm_setzero_si128();
        for (int k = 0; k < count; ++k) {
            const unsigned char* p = rows[k] + at;
            const int b0 = Brightest(p), b1 = Brightest(p + 3), b2 = Brightest(p + 6), b3 = Brightest(p + 9);
            if (k == 0) darkestBrightest = _mm_setr_epi32(b0, b1, b2, b3);
            const double w0 = weight[b0], w1 = weight[b1], w2 = weight[b2], w3 = weight[b3];
            if (w0 == 0.0 && w1 == 0.0 && w2 == 0.0 && w3 == 0.0) continue;  // adds nothing to any sum
            const __m256d w = _mm256_setr_pd(w0, w1, w2, w3);
            const double* estimate = radiance + std::size_t(k) * 256;
            for (int i = 0; i < 3; ++i) sum[i] = _mm256_add_pd(sum[i], _mm256_mul_pd(w, Entries(estimate, p, i)));
            weightSum = _mm256_add_pd(weightSum, w);
        }
        const __m256d weighted = _mm256_cmp_pd(weightSum, _mm256_setzero_pd(), _CMP_GT_OQ);
        __m128 channel[3];
        if (_mm256_movemask_pd(weighted) == 0xF) {  // every pixel weighed: no fallback to look up
            for (int i = 0; i < 3; ++i) channel[i] = _mm256_cvtpd_ps(_mm256_div_pd(sum[i], weightSum));
            StoreInterleaved(channel[0], channel[1], channel[2], out + at);
            continue;
        }
        // The fallback: the darkest rank where it is clipped, else the brightest.
        const __m128i clipped = _mm_cmpgt_epi32(darkestBrightest, _mm_set1_epi32(ClipCut - 1));
        const double* darkest = radiance;
        const double* brightest = radiance + std::size_t(count - 1) * 256;
        for (int i = 0; i < 3; ++i) {
            const __m256d fallback = _mm256_blendv_pd(Entries(brightest, rows[count - 1] + at, i), Entries(darkest, rows[0] + at, i),
                                                      _mm256_castsi256_pd(_mm256_cvtepi32_epi64(clipped)));
            const __m256d mean = _mm256_div_pd(sum[i], _mm256_blendv_pd(_mm256_set1_pd(1.0), weightSum, weighted));
            channel[i] = _mm256_cvtpd_ps(_mm256_blendv_pd(fallback, mean, weighted));
        }
        StoreInterleaved(channel[0], channel[1], channel[2], out + at);
    }
    return x;
}

}  // namespace morvik
