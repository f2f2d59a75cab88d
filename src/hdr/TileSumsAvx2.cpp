/*
 * Adds up the tile sums row by row in vector accumulators and folds these into 64-bit totals at
 * the end. Each accumulator has lanes just wide enough for 32 rows, so a larger tile would need
 * wider lanes or folding in between.
 */
#include "hdr/TileSumsAvx2.h"

#include <immintrin.h>

#include "hdr/TileShifts.h"

namespace morvik {

static_assert(AlignTileSide == 32, "one row of a tile is one register of 32 values");

namespace {

// Adds the four 64-bit lanes, first the two halves to each other, then the remaining pair.
std::int64_t Total64(__m256i v) {
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return _mm_cvtsi128_si64(s) + _mm_extract_epi64(s, 1);
}

// The eight 32-bit lanes added in 64 bits.
std::int64_t Total32(__m256i v) {
    const __m256i low = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(v));
    const __m256i high = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(v, 1));
    return Total64(_mm256_add_epi64(low, high));
}

}  // namespace

TTileSums TileSumsAvx2(const std::uint8_t* reference, std::size_t referenceStride, const std::uint8_t* frame,
                       std::size_t frameStride) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i dark = _mm256_set1_epi8(2), bright = _mm256_set1_epi8(char(253));
    __m256i sum = zero, squares = zero, cross = zero, clipped = zero;
    // Per 32-bit lane a row adds at most 2 x 255^2 to squares and cross: 32 rows stay below 2^31.
    // The clipped counts are bytes, at most 32 each.
    for (int y = 0; y < AlignTileSide; ++y) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reference + std::size_t(y) * referenceStride));
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(frame + std::size_t(y) * frameStride));
        // The absolute difference from zero is the value itself, so this adds each group of eight
        // bytes into a 64-bit lane.
        sum = _mm256_add_epi64(sum, _mm256_sad_epu8(v, zero));
        // Widened to 16 bits because the multiply-add below takes signed 16-bit factors.
        const __m256i vLow = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v));
        const __m256i vHigh = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1));
        const __m256i aLow = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(a));
        const __m256i aHigh = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(a, 1));
        squares = _mm256_add_epi32(squares, _mm256_add_epi32(_mm256_madd_epi16(vLow, vLow), _mm256_madd_epi16(vHigh, vHigh)));
        cross = _mm256_add_epi32(cross, _mm256_add_epi32(_mm256_madd_epi16(aLow, vLow), _mm256_madd_epi16(aHigh, vHigh)));
        // AVX2 compares bytes for order as signed only, so the unsigned test goes through min and
        // equality: v <= 2 exactly where min(v, 2) is v.
        const __m256i low = _mm256_cmpeq_epi8(_mm256_min_epu8(v, dark), v);      // v <= 2
        const __m256i high = _mm256_cmpeq_epi8(_mm256_max_epu8(v, bright), v);   // v >= 253
        // A true comparison is 0xff, that is -1, so subtracting it counts one.
        clipped = _mm256_sub_epi8(clipped, _mm256_or_si256(low, high));
    }
    TTileSums s;
    s.Sum = Total64(sum);
    s.Squares = Total32(squares);
    s.Cross = Total32(cross);
    s.Clipped = Total64(_mm256_sad_epu8(clipped, zero));
    return s;
}

}  // namespace morvik
