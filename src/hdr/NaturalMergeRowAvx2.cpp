// NaturalMergeRow four pixels at a time with AVX2, and with the row's log luminance eight at a
// time. This file alone is compiled for AVX2 (see CMakeLists.txt); it calls nothing inline from
// the headers it includes but those of internal linkage made for AVX2 files (core/*Avx2.h), so no
// AVX2 copy of a shared inline function can stand in for the plain one elsewhere.
//
// The same double operations per pixel as MergeNaturalPixel, in the same order: a frame that
// weighs 0 in all four pixels is skipped, as the plain loop skips it per pixel; one that weighs 0
// in some of them adds exact zeros there (0 x a finite estimate), which leave those sums as the
// plain loop's skip leaves them; and pixels that no frame weighs divide by 1 and then take the end
// frame's estimate, as the plain loop gives them. Each pixel's brightest sample comes from one
// load of the four pixels' samples split by channel, and its hat weight is computed from it in
// the vector (whole numbers, exact) instead of looked up one by one; the table entries are loaded
// one by one, which on this machine is faster than gathering them (gathering them made the merge
// about a sixth slower, and again about 40 % slower once the weights were computed). Where every
// pixel of the four weighs, no fallback is looked up. With the log luminance asked for, it is
// taken from the merged floats while they are still split by channel in registers, by the steps of
// NaturalLogLuminanceRunAvx2, instead of reading the stored row back and splitting it again.
// 24 MP of three frames (the 6000 x 4000 bracket of morvik-make-samples) on one pinned thread of
// this AMD EPYC while other programs shared the machine, merge and log luminance of every row into
// a ring of 64 rows held in the cache, runs alternating: about 0.12 to 0.13 s with the weights
// looked up and the log luminance taken afterwards, 0.087 to 0.10 s with this form; the plain
// loops about 0.18 s. (16 MP mountain_sunset_16mp earlier, merge with its log luminance in
// `build/tools/morvik-natural --times --threads 1 [--plain]`: 0.128 s with the first AVX2 form,
// 0.089 s after the brightest samples were split by vector and the fallback skipped, 0.114 s with
// the plain loop.)
#include <immintrin.h>

#include <cstring>
#include <limits>

#include "core/FloatLanesAvx2.h"
#include "core/PolynomialLog2Avx2.h"
#include "core/Rec709Avx2.h"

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

// The hat weights of four pixels from their brightest samples (32-bit lanes), as HatWeight has
// them: min(v - BlackCut, ClipCut - v), and 0 where that is not positive. Whole numbers, so the
// lanes hold them exactly before they become doubles.
inline __m128i Hat4(__m128i brightest) {
    const __m128i low = _mm_sub_epi32(brightest, _mm_set1_epi32(BlackCut));
    const __m128i high = _mm_sub_epi32(_mm_set1_epi32(ClipCut), brightest);
    return _mm_max_epi32(_mm_min_epi32(low, high), _mm_setzero_si128());
}

// The merge of the four pixels at byte offset `at` of the rows into one vector per channel.
inline void Merge4(const unsigned char* const* rows, int count, const double* radiance, std::size_t at,
                   __m128 channel[3]) {
    __m256d sum[3] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
    __m256d weightSum = _mm256_setzero_pd();
    __m128i darkestBrightest = _mm_setzero_si128();
    for (int k = 0; k < count; ++k) {
        const unsigned char* p = rows[k] + at;
        const __m128i brightest = Brightest4(p);
        if (k == 0) darkestBrightest = brightest;
        const __m128i hat = Hat4(brightest);
        if (_mm_testz_si128(hat, hat)) continue;  // adds nothing to any sum
        const __m256d w = _mm256_cvtepi32_pd(hat);
        const double* estimate = radiance + std::size_t(k) * 256;
        for (int i = 0; i < 3; ++i) sum[i] = _mm256_add_pd(sum[i], _mm256_mul_pd(w, Entries(estimate, p, i)));
        weightSum = _mm256_add_pd(weightSum, w);
    }
    const __m256d weighted = _mm256_cmp_pd(weightSum, _mm256_setzero_pd(), _CMP_GT_OQ);
    if (_mm256_movemask_pd(weighted) == 0xF) {  // every pixel weighed: no fallback to look up
        for (int i = 0; i < 3; ++i) channel[i] = _mm256_cvtpd_ps(_mm256_div_pd(sum[i], weightSum));
        return;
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
}

}  // namespace

std::int32_t NaturalMergeRowAvx2(const unsigned char* const* rows, int count, const double* radiance,
                                 std::int32_t width, float* out, float* logs) {
    std::int32_t x = 0;
    if (logs != nullptr) {
        // Eight pixels a step, their log luminance from the merged channels while they are in
        // registers: the steps of NaturalLogLuminanceRunAvx2 on the values it would read back.
        const __m256 least = Broadcast(std::numeric_limits<float>::min());
        for (; x + 8 <= width; x += 8) {
            const std::size_t at = std::size_t(x) * 3;
            __m128 low[3], high[3];
            Merge4(rows, count, radiance, at, low);
            Merge4(rows, count, radiance, at + 12, high);
            StoreInterleaved(low[0], low[1], low[2], out + at);
            StoreInterleaved(high[0], high[1], high[2], out + at + 12);
            const __m256 y = _mm256_set_m128(Rec709Luminance4(high[0], high[1], high[2]),
                                             Rec709Luminance4(low[0], low[1], low[2]));
            _mm256_storeu_ps(logs + x, PolyLog2Avx2(MaxOf(y, least)));
        }
        return x;
    }
    for (; x + 4 <= width; x += 4) {
        const std::size_t at = std::size_t(x) * 3;
        __m128 channel[3];
        Merge4(rows, count, radiance, at, channel);
        StoreInterleaved(channel[0], channel[1], channel[2], out + at);
    }
    return x;
}

}  // namespace morvik
