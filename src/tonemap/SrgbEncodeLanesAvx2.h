// The sRGB codes of SrgbEncode.h and SrgbEncodeExp2.h on eight lanes, and three channels' codes
// written as B, G, R bytes, for the AVX2 kernels that end in sRGB codes. Only for files compiled
// with -mavx2.
#pragma once

#ifndef __AVX2__
#error "SrgbEncodeLanesAvx2.h is for files compiled with -mavx2 only"
#endif

#include <immintrin.h>

#include <algorithm>

#include "core/FloatLanesAvx2.h"
#include "tonemap/SrgbEncode.h"
#include "tonemap/SrgbEncodeExp2.h"

namespace morvik {

// Internal linkage, as everything that AVX2 files share through headers.
namespace {

// table[index] of eight lanes, by one gather of eight. (Two gathers of four were once measured a
// quarter faster here; measured again on the natural render's codes of the 24 MP sample, one pinned
// thread, both forms alternating in one process, medians of 9: one of eight took 5 to 9 % less
// time for the whole row of codes with the colour balance at 1 (the table of SrgbEncodeExp2.h),
// about 4 % less with it away from 1 (this file's TSrgbLanes).)
inline __m256i LookUp(const int* table, __m256i index) { return _mm256_i32gather_epi32(table, index, 4); }

// SrgbCodeOf of eight values: values not above 0 (NaN included) give 0, values from 1 up give
// 255, the others their cell's code plus one when they reach the threshold inside it. One lookup
// per eight values (TSrgbTable::Packed): the threshold is reached when the value's bit pattern
// less that of its cell's start (i / SrgbCells, exact in float) is at least the word's low 24
// bits; in the first cell, when the value is at least Next[0]. The value is first clamped into
// 0 .. 1 (NaN to 0), which leaves it as it is inside and puts both ends into cells whose codes
// are theirs, so that no lane needs deciding apart: a value from 1 up lands in the last cell,
// whose code is 255 with no threshold inside; one not above 0 (NaN included) is 0, in the first
// cell short of its threshold. The threshold is missed where the word's offset is above the
// value's (in the first cell, where start is 0 and the offset 0xFFFFFF, that holds only for values
// far below Next[0]) or where the value is below the first cell's threshold, which no value of a
// later cell is. The table is read once per row (the bytes written may alias it as far as the
// compiler knows).
struct TSrgbLanes {
    const int* Packed;
    __m256 FirstThreshold;  // Next[0], or the second cell's start where the first cell has none
    explicit TSrgbLanes(const TSrgbTable& table)
        : Packed(reinterpret_cast<const int*>(table.Packed.data())),
          FirstThreshold(Broadcast(std::min(table.Next[0], 1.0f / float(SrgbCells)))) {}

    // The codes of x, one per 32-bit lane.
    __m256i Codes(__m256 x) const {
        const __m256 inside = MinOf(_mm256_max_ps(x, _mm256_setzero_ps()), Broadcast(0.99999994f));  // NaN becomes 0
        const __m256i cell = _mm256_cvttps_epi32(_mm256_mul_ps(inside, Broadcast(float(SrgbCells))));
        const __m256i word = LookUp(Packed, cell);
        const __m256 start = _mm256_mul_ps(_mm256_cvtepi32_ps(cell), Broadcast(1.0f / float(SrgbCells)));
        const __m256i past = _mm256_sub_epi32(_mm256_castps_si256(inside), _mm256_castps_si256(start));
        const __m256i offset = _mm256_and_si256(word, _mm256_set1_epi32(0xFFFFFF));
        // -1 where the threshold is not reached, 0 where it is
        const __m256i short_ = _mm256_or_si256(_mm256_cmpgt_epi32(offset, past),
                                               _mm256_castps_si256(_mm256_cmp_ps(inside, FirstThreshold, _CMP_LT_OQ)));
        return _mm256_add_epi32(_mm256_add_epi32(_mm256_srli_epi32(word, 24), _mm256_set1_epi32(1)), short_);
    }
};

// The codes of 2^z (SrgbEncodeExp2.h) of eight values: u = -z clamped into the table's cells
// (NaN to the top, whose code is 0), the cell's word, and one less than its code where u lies
// beyond the point inside the cell.
struct TSrgbExp2Lanes {
    const int* Packed;
    explicit TSrgbExp2Lanes(const TSrgbExp2Table& table) : Packed(reinterpret_cast<const int*>(table.Packed.data())) {}

    __m256i Codes(__m256 z) const {
        const __m256 negated = _mm256_xor_ps(z, Broadcast(-0.0f));
        // min gives its second operand for a NaN
        const __m256 u = _mm256_max_ps(_mm256_min_ps(negated, Broadcast(SrgbExp2Highest)), Broadcast(SrgbExp2Lowest));
        const __m256i cell = _mm256_cvttps_epi32(_mm256_mul_ps(u, Broadcast(float(SrgbExp2CellsPerUnit))));
        const __m256i word = LookUp(Packed, cell);
        const __m256 start = _mm256_mul_ps(_mm256_cvtepi32_ps(cell), Broadcast(1.0f / float(SrgbExp2CellsPerUnit)));
        const __m256i past = _mm256_sub_epi32(_mm256_castps_si256(u), _mm256_castps_si256(start));
        const __m256i beyond = _mm256_cmpgt_epi32(past, _mm256_and_si256(word, _mm256_set1_epi32(0xFFFFFF)));  // -1
        return _mm256_add_epi32(_mm256_srli_epi32(word, 24), beyond);
    }
};

// Eight codes (0 .. 255, one per 32-bit lane) as the low 8 bytes.
inline __m128i BytesOf(__m256i codes) {
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(codes), _mm256_extracti128_si256(codes, 1));
    return _mm_packus_epi16(words, words);
}

// The codes of eight pixels' R, G and B (0 .. 255, one per 32-bit lane) as 24 bytes B, G, R per
// pixel at `bgr`; nothing beyond them is written.
inline void StoreBgr(__m256i r, __m256i g, __m256i b, unsigned char* bgr) {
    // Per 128-bit half (pixels 0 .. 3, 4 .. 7): bytes B0..3 G0..3 R0..3 R0..3.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(b, g), _mm256_packus_epi32(r, r));
    const __m256i order = _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -128, -128, -128, -128,
                                           0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -128, -128, -128, -128);
    // Each half's 12 bytes side by side: 32-bit words 0 .. 2 and 4 .. 6.
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bytes, order), _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bgr), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bgr + 16), _mm256_extracti128_si256(packed, 1));
}

}  // namespace

}  // namespace morvik
