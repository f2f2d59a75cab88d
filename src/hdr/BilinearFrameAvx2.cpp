#include "hdr/BilinearFrameAvx2.h"

#include <immintrin.h>

#include <cstring>

namespace morvik {

namespace {

// Eight 32.32 positions (lanes 0..3 in `low`, 4..7 in `high`) rounded to 1/256 pixel:
// (p + 2^23) >> 24 with the shift arithmetic, as 32-bit lanes. AVX2 shifts 64-bit lanes only
// logically, so the positions are first lifted by 2^62 (they are far smaller) and the lift taken
// off after the shift.
__m256i Rounded(__m256i low, __m256i high) {
    const __m256i lift = _mm256_set1_epi64x((std::int64_t(1) << 62) + (std::int64_t(1) << 23));
    const __m256i drop = _mm256_set1_epi64x(std::int64_t(1) << 38);
    low = _mm256_sub_epi64(_mm256_srli_epi64(_mm256_add_epi64(low, lift), 24), drop);
    high = _mm256_sub_epi64(_mm256_srli_epi64(_mm256_add_epi64(high, lift), 24), drop);
    // The low 32 bits of each 64-bit lane, in order.
    const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    low = _mm256_permutevar8x32_epi32(low, even);
    high = _mm256_permutevar8x32_epi32(high, even);
    return _mm256_permute2x128_si256(low, high, 0x20);
}

}  // namespace

std::int32_t ResampleRowAvx2(const std::uint8_t* frame, std::int32_t frameWidth, std::int32_t frameHeight,
                             std::int32_t rowStride, std::int64_t startX, std::int64_t startY, std::int64_t stepX,
                             std::int64_t stepY, std::uint8_t* out, std::int32_t width) {
    const __m256i laneX0 = _mm256_setr_epi64x(0, stepX, 2 * stepX, 3 * stepX);
    const __m256i laneX1 = _mm256_add_epi64(laneX0, _mm256_set1_epi64x(4 * stepX));
    const __m256i laneY0 = _mm256_setr_epi64x(0, stepY, 2 * stepY, 3 * stepY);
    const __m256i laneY1 = _mm256_add_epi64(laneY0, _mm256_set1_epi64x(4 * stepY));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i limitX = _mm256_set1_epi32((frameWidth - 1) * 256), limitY = _mm256_set1_epi32((frameHeight - 1) * 256);
    const __m256i lastX = _mm256_set1_epi32(frameWidth - 1), lastY = _mm256_set1_epi32(frameHeight - 1);
    const __m256i one = _mm256_set1_epi32(1), fraction = _mm256_set1_epi32(255), full = _mm256_set1_epi32(256);
    const __m256i three = _mm256_set1_epi32(3), stride = _mm256_set1_epi32(rowStride);
    // The largest offset from which eight bytes lie within the frame.
    const __m256i lastLoad =
        _mm256_set1_epi32(std::int32_t((std::int64_t(frameHeight) - 1) * rowStride + std::int64_t(frameWidth) * 3 - 8));
    // Two neighbours' R, G, B (bytes 0..5 of an eight-byte load) as pairs of 16-bit words, one
    // pair per channel, for _mm256_madd_epi16 with the pair (256 - fx, fx).
    const __m256i spread = _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1, 0, -1, 3, -1, 1, -1,
                                            4, -1, 2, -1, 5, -1, -1, -1, -1, -1);
    // Eight R, G, B, 0 words in output order packed into 24 bytes (twelve per 128-bit lane).
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9,
                                          10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i rounding = _mm256_set1_epi32(32768);
    alignas(32) std::int32_t top[8], bottom[8];
    std::int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i px = _mm256_set1_epi64x(startX + std::int64_t(x) * stepX);
        const __m256i py = _mm256_set1_epi64x(startY + std::int64_t(x) * stepY);
        const __m256i rx = _mm256_min_epi32(
            _mm256_max_epi32(Rounded(_mm256_add_epi64(px, laneX0), _mm256_add_epi64(px, laneX1)), zero), limitX);
        const __m256i ry = _mm256_min_epi32(
            _mm256_max_epi32(Rounded(_mm256_add_epi64(py, laneY0), _mm256_add_epi64(py, laneY1)), zero), limitY);
        const __m256i x0 = _mm256_srli_epi32(rx, 8), y0 = _mm256_srli_epi32(ry, 8);
        const __m256i y1 = _mm256_min_epi32(_mm256_add_epi32(y0, one), lastY);
        const __m256i fx = _mm256_and_si256(rx, fraction), fy = _mm256_and_si256(ry, fraction);
        const __m256i gx = _mm256_sub_epi32(full, fx), gy = _mm256_sub_epi32(full, fy);
        const __m256i col = _mm256_mullo_epi32(x0, three);
        const __m256i offTop = _mm256_add_epi32(_mm256_mullo_epi32(y0, stride), col);
        const __m256i offBottom = _mm256_add_epi32(_mm256_mullo_epi32(y1, stride), col);
        // Each pixel's right neighbour is the next pixel (x0 < frameWidth - 1, so x1 = x0 + 1), and
        // both loads lie within the frame; else the rest of the row is the caller's.
        const __m256i atEdge = _mm256_cmpeq_epi32(x0, lastX);
        const __m256i pastEnd = _mm256_cmpgt_epi32(offBottom, lastLoad);
        const __m256i refused = _mm256_or_si256(atEdge, pastEnd);
        if (!_mm256_testz_si256(refused, refused)) break;
        _mm256_store_si256(reinterpret_cast<__m256i*>(top), offTop);
        _mm256_store_si256(reinterpret_cast<__m256i*>(bottom), offBottom);
        const __m256i horizontal = _mm256_or_si256(gx, _mm256_slli_epi32(fx, 16));  // (256 - fx, fx) per pixel
        __m256i sums[4];
        for (int p = 0; p < 4; ++p) {
            // Pixels 2p (low lane) and 2p + 1 (high lane).
            const __m256i pick = _mm256_setr_epi32(2 * p, 2 * p, 2 * p, 2 * p, 2 * p + 1, 2 * p + 1, 2 * p + 1, 2 * p + 1);
            const __m256i ab = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(frame + top[2 * p]))),
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(frame + top[2 * p + 1])), 1);
            const __m256i cd = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(frame + bottom[2 * p]))),
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(frame + bottom[2 * p + 1])), 1);
            const __m256i weights = _mm256_permutevar8x32_epi32(horizontal, pick);
            // (256 - fx) a + fx b per channel, and the same of c, d; then the rows by fy.
            const __m256i upper = _mm256_madd_epi16(_mm256_shuffle_epi8(ab, spread), weights);
            const __m256i lower = _mm256_madd_epi16(_mm256_shuffle_epi8(cd, spread), weights);
            const __m256i sum = _mm256_add_epi32(
                _mm256_add_epi32(_mm256_mullo_epi32(_mm256_permutevar8x32_epi32(gy, pick), upper),
                                 _mm256_mullo_epi32(_mm256_permutevar8x32_epi32(fy, pick), lower)),
                rounding);
            sums[p] = _mm256_srli_epi32(sum, 16);
        }
        // Words of pixels 0, 2, 4, 6 in the low lane and 1, 3, 5, 7 in the high one, put in order.
        const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(sums[0], sums[1]), _mm256_packus_epi32(sums[2], sums[3]));
        const __m256i ordered = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        const __m256i packed = _mm256_shuffle_epi8(ordered, pack);
        alignas(32) unsigned char staged[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(staged), packed);
        std::memcpy(out + 3 * std::size_t(x), staged, 12);
        std::memcpy(out + 3 * std::size_t(x) + 12, staged + 16, 12);
    }
    return x;
}

}  // namespace morvik
