// Compiled with -mavx2 (see CMakeLists.txt); called only where UseAvx2() holds.
//
// SrgbCodeOf of eight values: values not above 0 (NaN included) give 0, values from 1 up give
// 255, the others their cell's code plus one when they reach the threshold inside it. One gather
// per eight values (TSrgbTable::Packed): the threshold is reached when the value's bit pattern
// less that of its cell's start (i / SrgbCells, exact in float) is at least the word's low 24
// bits; in the first cell, when the value is at least Next[0]. The value is first clamped into
// 0 .. 1 (NaN to 0), which leaves it as it is inside and puts both ends into cells whose codes
// are theirs (see EncodeEight), so that no lane needs deciding apart.
#include "tonemap/SrgbEncodeAvx2.h"

#include <immintrin.h>

#include <algorithm>

#include "core/FloatLanesAvx2.h"
#include "tonemap/SrgbEncode.h"

namespace morvik {

namespace {

// What every group of eight reads from the table, held once per row (the bytes written may alias
// the table as far as the compiler knows).
struct TSrgbLanes {
    const int* Packed;
    __m256 FirstThreshold;  // Next[0], or the second cell's start where the first cell has none
    explicit TSrgbLanes(const TSrgbTable& table)
        : Packed(reinterpret_cast<const int*>(table.Packed.data())),
          FirstThreshold(Broadcast(std::min(table.Next[0], 1.0f / float(SrgbCells)))) {}
};

// The eight codes of `x` as the low 8 bytes of the result. Everything is taken from the clamped
// value `inside`, which is x itself for x in 0 .. 1 and leaves both ends to the table: a value from
// 1 up lands in the last cell, whose code is 255 with no threshold inside; one not above 0 (NaN
// included) is 0, in the first cell short of its threshold. The threshold is missed where the
// word's offset is above the value's (in the first cell, where start is 0 and the offset 0xFFFFFF,
// that holds only for values far below Next[0]) or where the value is below the first cell's
// threshold, which no value of a later cell is.
inline __m128i EncodeEight(const TSrgbLanes& lanes, __m256 x) {
    const __m256 inside = MinOf(_mm256_max_ps(x, _mm256_setzero_ps()), Broadcast(0.99999994f));  // NaN becomes 0
    const __m256i cell = _mm256_cvttps_epi32(_mm256_mul_ps(inside, Broadcast(float(SrgbCells))));
    const __m256i word = _mm256_i32gather_epi32(lanes.Packed, cell, 4);
    const __m256 start = _mm256_mul_ps(_mm256_cvtepi32_ps(cell), Broadcast(1.0f / float(SrgbCells)));
    const __m256i past = _mm256_sub_epi32(_mm256_castps_si256(inside), _mm256_castps_si256(start));
    const __m256i offset = _mm256_and_si256(word, _mm256_set1_epi32(0xFFFFFF));
    // -1 where the threshold is not reached, 0 where it is
    const __m256i short_ = _mm256_or_si256(_mm256_cmpgt_epi32(offset, past),
                                           _mm256_castps_si256(_mm256_cmp_ps(inside, lanes.FirstThreshold, _CMP_LT_OQ)));
    const __m256i result = _mm256_add_epi32(_mm256_add_epi32(_mm256_srli_epi32(word, 24), _mm256_set1_epi32(1)), short_);
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(result), _mm256_extracti128_si256(result, 1));
    return _mm_packus_epi16(words, words);
}

}  // namespace

std::int32_t EncodeSrgbRowAvx2(const TSrgbTable& table, const float* values, std::int32_t count, unsigned char* codes) {
    const TSrgbLanes lanes(table);
    std::int32_t x = 0;
    for (; x + 8 <= count; x += 8)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(codes + x), EncodeEight(lanes, _mm256_loadu_ps(values + x)));
    return x;
}

std::int32_t EncodeSrgbBgrRowAvx2(const TSrgbTable& table, const float* const planes[3], std::int32_t width,
                                  unsigned char* bgr) {
    // Output byte j of a group holds pixel j / 3, channel slot j % 3 (B, G, R): from `bg` (B codes
    // in bytes 0 .. 7, G in 8 .. 15) or from `r` (R in 0 .. 7); -128 picks nothing.
    const __m128i fromBg0 = _mm_setr_epi8(0, 8, -128, 1, 9, -128, 2, 10, -128, 3, 11, -128, 4, 12, -128, 5);
    const __m128i fromR0 = _mm_setr_epi8(-128, -128, 0, -128, -128, 1, -128, -128, 2, -128, -128, 3, -128, -128, 4, -128);
    const __m128i fromBg1 = _mm_setr_epi8(13, -128, 6, 14, -128, 7, 15, -128, -128, -128, -128, -128, -128, -128, -128, -128);
    const __m128i fromR1 = _mm_setr_epi8(-128, 5, -128, -128, 6, -128, -128, 7, -128, -128, -128, -128, -128, -128, -128, -128);
    const TSrgbLanes lanes(table);
    std::int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i r = EncodeEight(lanes, _mm256_loadu_ps(planes[0] + x));
        const __m128i g = EncodeEight(lanes, _mm256_loadu_ps(planes[1] + x));
        const __m128i b = EncodeEight(lanes, _mm256_loadu_ps(planes[2] + x));
        const __m128i bg = _mm_unpacklo_epi64(b, g);
        unsigned char* out = bgr + 3 * std::size_t(x);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_or_si128(_mm_shuffle_epi8(bg, fromBg0), _mm_shuffle_epi8(r, fromR0)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16),
                         _mm_or_si128(_mm_shuffle_epi8(bg, fromBg1), _mm_shuffle_epi8(r, fromR1)));
    }
    return x;
}

}  // namespace morvik
