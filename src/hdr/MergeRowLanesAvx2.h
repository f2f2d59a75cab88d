// Eight pixels of MergeRow (MergeRow.h) at a time with AVX2: their merged channels in three
// registers, for the files that store them as they are (MergeRowAvx2.cpp) and those that split
// them into colour ratios and log intensity first (MergeRowSplitAvx2.cpp).
//
// The same steps per pixel on vectors. The weights are whole numbers and are clamped and folded
// with integer minimum, maximum and subtraction; each product and sum is the double operation of
// MergeRow, rounded to float where it rounds (no multiply-add is fused), and the division is the
// same float division. Pixels whose weights add up to 0 divide by 1 instead and then take the
// floor, as MergeRow gives them. The table entries are loaded one by one: on this machine that
// is faster than gathering them (and than taking the indices from the registers or from whole
// words of samples).
//
// Included only by files compiled with -mavx2.
#pragma once

#include <immintrin.h>

#include <cstddef>

#include "hdr/MergeRow.h"

namespace morvik {

namespace {

// The table entries of channel c of four pixels, whose samples are p[0 .. 11].
inline __m256d MergeEntries(const double* table, const unsigned char* p, int c) {
    return _mm256_setr_pd(table[p[c]], table[p[c + 3]], table[p[c + 6]], table[p[c + 9]]);
}

// The sums of eight pixels, as two halves of four: float per lane, each term added in double.
struct TMergeSums {
    __m128 Channel[2][3];  // [half][R, G, B]
    __m256 Weight;
};

// Rank k's terms of the eight pixels whose samples are p[0 .. 23] (p[24 .. 27] are read too).
// The first rank's sums start at 0, and 0 + t is t for the terms, which are never negative: its
// terms are the sums, rounded to float.
template <bool First>
inline void AddMergeRank(const unsigned char* p, const double* table, bool darkest, bool brightest, TMergeSums& sums) {
    // Samples of four pixels (12 bytes) into the 32-bit lanes of their channel, in each half.
    const __m256i takeR = _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1, 0, -1, -1,
                                           -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
    const __m256i takeG = _mm256_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1, 1, -1, -1,
                                           -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1);
    const __m256i takeB = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, 2, -1, -1,
                                           -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
    const __m256i highest = _mm256_set1_epi32(HighestWeight), largest = _mm256_set1_epi32(LargestSum);
    const __m256i px = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 12), reinterpret_cast<const __m128i*>(p));
    __m256i w = _mm256_add_epi32(_mm256_add_epi32(_mm256_shuffle_epi8(px, takeR), _mm256_shuffle_epi8(px, takeG)),
                                 _mm256_shuffle_epi8(px, takeB));
    if (darkest) w = _mm256_min_epi32(w, highest);
    if (brightest) w = _mm256_max_epi32(w, highest);
    w = _mm256_blendv_epi8(w, _mm256_sub_epi32(largest, w), _mm256_cmpgt_epi32(w, highest));
    const __m256 wf = _mm256_cvtepi32_ps(w);
    sums.Weight = First ? wf : _mm256_add_ps(sums.Weight, wf);
    for (int h = 0; h < 2; ++h) {
        const __m256d wd = _mm256_cvtepi32_pd(h == 0 ? _mm256_castsi256_si128(w) : _mm256_extracti128_si256(w, 1));
        for (int c = 0; c < 3; ++c) {
            const __m256d term = _mm256_mul_pd(MergeEntries(table, p + 12 * h, c), wd);
            __m128& sum = sums.Channel[h][c];
            sum = First ? _mm256_cvtpd_ps(term) : _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(sum), term));
        }
    }
}

// The merged R, G and B of the eight pixels whose samples start at in[k] + at in rank k (28 bytes
// are read from each), on the table `scaled` (TRankTables::Scaled) of `count` ranks.
inline void MergeEightLanes(const unsigned char* const* in, int count, const double* scaled, std::size_t at,
                            __m256 channel[3]) {
    const int last = count - 1;
    TMergeSums sums;
    AddMergeRank<true>(in[0] + at, scaled, true, last == 0, sums);
    for (int k = 1; k <= last; ++k) AddMergeRank<false>(in[k] + at, scaled + std::size_t(k) * 256, false, k == last, sums);
    const __m256 weighted = _mm256_cmp_ps(sums.Weight, _mm256_setzero_ps(), _CMP_GT_OQ);
    const __m256 divisor = _mm256_blendv_ps(_mm256_set1_ps(1.0f), sums.Weight, weighted);
    const __m256d radianceFloor = _mm256_set1_pd(RadianceFloor);
    for (int c = 0; c < 3; ++c) {
        const __m256 quotient = _mm256_div_ps(_mm256_set_m128(sums.Channel[1][c], sums.Channel[0][c]), divisor);
        const __m128 low = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(quotient)), radianceFloor));
        const __m128 high = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(quotient, 1)), radianceFloor));
        channel[c] = _mm256_blendv_ps(_mm256_set1_ps(float(RadianceFloor)), _mm256_set_m128(high, low), weighted);
    }
}

}  // namespace

}  // namespace morvik
