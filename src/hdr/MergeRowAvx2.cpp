// MergeRow four pixels at a time with AVX2. This file alone is compiled for AVX2; it calls
// nothing inline from the headers it includes, so no AVX2 copy of a shared inline function can
// stand in for the plain one elsewhere.
#include <immintrin.h>

#include "hdr/MergeRow.h"

namespace morvik {

namespace {

// The table entries of channel c of four pixels, whose samples are p[0 .. 11].
inline __m256d Entries(const double* table, const unsigned char* p, int c) {
    return _mm256_setr_pd(table[p[c]], table[p[c + 3]], table[p[c + 6]], table[p[c + 9]]);
}

// float(double(acc) + entry x weight) in each lane.
inline __m128 AddWeighted(__m128 acc, __m256d entries, __m256d weights) {
    return _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(acc), _mm256_mul_pd(entries, weights)));
}

}  // namespace

// The same steps per pixel on vectors. The weights are whole numbers and are clamped and folded
// with integer minimum, maximum and subtraction; each product and sum is the double operation of
// MergeRow, rounded to float where it rounds (no multiply-add is fused), and the division is the
// same float division. Pixels whose weights add up to 0 divide by 1 instead and then take the
// floor, as MergeRow gives them. The table entries are loaded one by one: on this machine that
// is faster than gathering them.
// (24 MP merged on one thread, fresh output pages included, AMD EPYC,
// `build/bench/bench_merge --benchmark_filter=OrderAndMerge/1`, fastest of 15 runs: about 285 ms
// with MergeRow alone (the vector paths off), 240 ms with gathered entries, 190 ms with this.)
std::int32_t MergeRowAvx2(const unsigned char* const* in, int count, const double* scaled, std::int32_t width,
                          float* out) {
    const int last = count - 1;
    // Samples of four pixels (12 bytes) into the 32-bit lanes of their channel.
    const __m128i takeR = _mm_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
    const __m128i takeG = _mm_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1);
    const __m128i takeB = _mm_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
    const __m128i highest = _mm_set1_epi32(HighestWeight), largest = _mm_set1_epi32(LargestSum);
    const __m256d radianceFloor = _mm256_set1_pd(RadianceFloor);
    const __m128 floorValue = _mm_set1_ps(float(RadianceFloor)), one = _mm_set1_ps(1.0f);
    std::int32_t x = 0;
    // Each step reads 16 bytes from 3 x: at least 4 bytes beyond the four pixels must exist.
    for (; x + 6 <= width; x += 4) {
        const std::size_t at = std::size_t(x) * 3;
        __m128 accR = _mm_setzero_ps(), accG = _mm_setzero_ps(), accB = _mm_setzero_ps();
        __m128 weightSum = _mm_setzero_ps();
        for (int k = 0; k <= last; ++k) {
            const unsigned char* p = in[k] + at;
            const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i r = _mm_shuffle_epi8(px, takeR), g = _mm_shuffle_epi8(px, takeG),
                          b = _mm_shuffle_epi8(px, takeB);
            __m128i w = _mm_add_epi32(_mm_add_epi32(r, g), b);
            if (k == 0) w = _mm_min_epi32(w, highest);
            if (k == last) w = _mm_max_epi32(w, highest);
            w = _mm_blendv_epi8(w, _mm_sub_epi32(largest, w), _mm_cmpgt_epi32(w, highest));
            const __m256d wd = _mm256_cvtepi32_pd(w);
            const double* table = scaled + std::size_t(k) * 256;
            accR = AddWeighted(accR, Entries(table, p, 0), wd);
            accG = AddWeighted(accG, Entries(table, p, 1), wd);
            accB = AddWeighted(accB, Entries(table, p, 2), wd);
            weightSum = _mm_add_ps(weightSum, _mm_cvtepi32_ps(w));
        }
        const __m128 weighted = _mm_cmpgt_ps(weightSum, _mm_setzero_ps());
        const __m128 divisor = _mm_blendv_ps(one, weightSum, weighted);
        alignas(16) float channel[3][4];
        const __m128* acc[3] = {&accR, &accG, &accB};
        for (int c = 0; c < 3; ++c) {
            const __m128 mean =
                _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(_mm_div_ps(*acc[c], divisor)), radianceFloor));
            _mm_store_ps(channel[c], _mm_blendv_ps(floorValue, mean, weighted));
        }
        float* o = out + at;
        for (int j = 0; j < 4; ++j) {
            o[3 * j] = channel[0][j];
            o[3 * j + 1] = channel[1][j];
            o[3 * j + 2] = channel[2][j];
        }
    }
    return x;
}

}  // namespace morvik
