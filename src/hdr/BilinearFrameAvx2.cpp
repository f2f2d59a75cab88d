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

// One channel (byte `shift` / 8 of each word) of the interpolation:
// ((256 - fy) ((256 - fx) a + fx b) + fy ((256 - fx) c + fx d) + 2^15) >> 16, which is
// (wa a + wb b + wc c + wd d + 2^15) >> 16 with the weights multiplied out.
__m256i Channel(__m256i a, __m256i b, __m256i c, __m256i d, __m256i fx, __m256i gx, __m256i fy, __m256i gy,
                int shift) {
    const __m256i byte = _mm256_set1_epi32(255);
    const __m256i va = _mm256_and_si256(_mm256_srli_epi32(a, shift), byte);
    const __m256i vb = _mm256_and_si256(_mm256_srli_epi32(b, shift), byte);
    const __m256i vc = _mm256_and_si256(_mm256_srli_epi32(c, shift), byte);
    const __m256i vd = _mm256_and_si256(_mm256_srli_epi32(d, shift), byte);
    const __m256i top = _mm256_add_epi32(_mm256_mullo_epi32(gx, va), _mm256_mullo_epi32(fx, vb));
    const __m256i bottom = _mm256_add_epi32(_mm256_mullo_epi32(gx, vc), _mm256_mullo_epi32(fx, vd));
    const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(gy, top), _mm256_mullo_epi32(fy, bottom)),
                                         _mm256_set1_epi32(32768));
    return _mm256_srli_epi32(sum, 16);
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
    // The largest offset whose 32-bit word lies within the frame.
    const __m256i lastWord =
        _mm256_set1_epi32(std::int32_t((std::int64_t(frameHeight) - 1) * rowStride + std::int64_t(frameWidth) * 3 - 4));
    // Packs eight words' low three bytes into 24 bytes (twelve per 128-bit lane).
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9,
                                          10, 12, 13, 14, -1, -1, -1, -1);
    const int* base = reinterpret_cast<const int*>(frame);
    std::int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i px = _mm256_set1_epi64x(startX + std::int64_t(x) * stepX);
        const __m256i py = _mm256_set1_epi64x(startY + std::int64_t(x) * stepY);
        const __m256i rx = _mm256_min_epi32(
            _mm256_max_epi32(Rounded(_mm256_add_epi64(px, laneX0), _mm256_add_epi64(px, laneX1)), zero), limitX);
        const __m256i ry = _mm256_min_epi32(
            _mm256_max_epi32(Rounded(_mm256_add_epi64(py, laneY0), _mm256_add_epi64(py, laneY1)), zero), limitY);
        const __m256i x0 = _mm256_srli_epi32(rx, 8), y0 = _mm256_srli_epi32(ry, 8);
        const __m256i x1 = _mm256_min_epi32(_mm256_add_epi32(x0, one), lastX);
        const __m256i y1 = _mm256_min_epi32(_mm256_add_epi32(y0, one), lastY);
        const __m256i fx = _mm256_and_si256(rx, fraction), fy = _mm256_and_si256(ry, fraction);
        const __m256i gx = _mm256_sub_epi32(full, fx), gy = _mm256_sub_epi32(full, fy);
        const __m256i row0 = _mm256_mullo_epi32(y0, stride), row1 = _mm256_mullo_epi32(y1, stride);
        const __m256i col0 = _mm256_mullo_epi32(x0, three), col1 = _mm256_mullo_epi32(x1, three);
        const __m256i offD = _mm256_add_epi32(row1, col1);
        if (!_mm256_testz_si256(_mm256_cmpgt_epi32(offD, lastWord), _mm256_cmpgt_epi32(offD, lastWord))) break;
        const __m256i a = _mm256_i32gather_epi32(base, _mm256_add_epi32(row0, col0), 1);
        const __m256i b = _mm256_i32gather_epi32(base, _mm256_add_epi32(row0, col1), 1);
        const __m256i c = _mm256_i32gather_epi32(base, _mm256_add_epi32(row1, col0), 1);
        const __m256i d = _mm256_i32gather_epi32(base, offD, 1);
        const __m256i r = Channel(a, b, c, d, fx, gx, fy, gy, 0);
        const __m256i g = Channel(a, b, c, d, fx, gx, fy, gy, 8);
        const __m256i bl = Channel(a, b, c, d, fx, gx, fy, gy, 16);
        const __m256i words =
            _mm256_or_si256(r, _mm256_or_si256(_mm256_slli_epi32(g, 8), _mm256_slli_epi32(bl, 16)));
        const __m256i packed = _mm256_shuffle_epi8(words, pack);
        unsigned char bytes[32];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes), packed);
        std::memcpy(out + 3 * std::size_t(x), bytes, 12);
        std::memcpy(out + 3 * std::size_t(x) + 12, bytes + 16, 12);
    }
    return x;
}

}  // namespace morvik
