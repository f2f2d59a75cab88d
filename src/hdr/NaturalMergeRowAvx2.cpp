// NaturalMergeRow four pixels at a time with AVX2. This file alone is compiled for AVX2 (see
// CMakeLists.txt); it calls nothing inline from the headers it includes, so no AVX2 copy of a
// shared inline function can stand in for the plain one elsewhere.
//
// The same double operations per pixel as MergeNaturalPixel, in the same order: a frame that
// weighs 0 in all four pixels is skipped, as the plain loop skips it per pixel; one that weighs 0
// in some of them adds exact zeros there (0 x a finite estimate), which leave those sums as the
// plain loop's skip leaves them; and pixels that no frame weighs divide by 1 and then take the end
// frame's estimate, as the plain loop gives them. Each pixel's brightest sample comes from one
// load of the four pixels' samples split by channel; the weights and table entries are loaded one
// by one, which on this machine is faster than gathering them (gathering the table entries made
// the merge about a sixth slower). Where every pixel of the four weighs, no fallback is looked up.
// 16 MP of three frames on one thread of an AMD EPYC, the merge with its log luminance in
// `build/tools/morvik-natural --times --threads 1 [--plain]` on the shared mountain_sunset_16mp
// bracket, fastest of 4 on a busy machine: about 0.089 s with this form, 0.114 s with the plain
// loop (0.128 s with this form before the brightest samples were split by vector and the
// fallback skipped, and the log luminance's channels split instead of gathered).
#include <immintrin.h>

#include <cstring>

#include "hdr/NaturalMergeRow.h"

namespace morvik {

namespace {

// The largest of the three samples of each of four pixels, whose samples are p[0 .. 11] (read
// exactly, nothing beyond them), as four 32-bit lanes.
inline __m128i Brightest4(const unsigned char* p) {
    std::int64_t low;
    std::int32_t high;
    std::memcpy(&low, p, sizeof low);
    std::memcpy(&high, p + 8, sizeof high);
    const __m128i v = _mm_insert_epi32(_mm_cvtsi64_si128(low), high, 2);
    // R of the four pixels in bytes 0 .. 3, G in 4 .. 7, B in 8 .. 11
    const __m128i c = _mm_shuffle_epi8(v, _mm_setr_epi8(0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11, -1, -1, -1, -1));
    return _mm_cvtepu8_epi32(_mm_max_epu8(_mm_max_epu8(c, _mm_srli_si128(c, 4)), _mm_srli_si128(c, 8)));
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
            const __m128i brightest = Brightest4(p);
            if (k == 0) darkestBrightest = brightest;
            const __m256d w = _mm256_setr_pd(weight[_mm_cvtsi128_si32(brightest)], weight[_mm_extract_epi32(brightest, 1)],
                                             weight[_mm_extract_epi32(brightest, 2)], weight[_mm_extract_epi32(brightest, 3)]);
            // adds nothing to any sum
            if (_mm256_movemask_pd(_mm256_cmp_pd(w, _mm256_setzero_pd(), _CMP_EQ_OQ)) == 0xF) continue;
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
