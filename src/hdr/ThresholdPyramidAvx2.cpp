// Compiled with -mavx2 (see CMakeLists.txt); called only where UseAvx2() holds. It calls nothing
// inline from the headers it includes, so no AVX2 copy of a shared inline function can stand in
// for the plain one elsewhere.
//
// The grey of 32 pixels: their 96 bytes as two lanes of 48, each cut into its R, G and B bytes by
// three byte shuffles per channel, widened to 16 bits, 54 R + 183 G + 19 B (at most 65280, so no
// 16-bit product or sum wraps) shifted down by 8. A halving sums neighbouring bytes in pairs
// (vpmaddubsw by ones), adds the pair below and 2, and shifts down by 2. The bitmaps compare 32
// greys with the median at once (offset by 128 for the signed compare) and take the sign bits
// (vpmovmskb): bit x of the mask is pixel x, as the packing wants.
#include "hdr/ThresholdPyramidAvx2.h"

#include <immintrin.h>

#include "hdr/MedianThresholdBitmap.h"

namespace morvik {

namespace {

inline __m256i Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

// The byte shuffle that gathers channel c of 16 pixels (48 bytes) from their s-th 16 bytes: byte
// 3 i + c goes to byte i where it lies in those 16, the others are zero; the same in both lanes.
inline __m256i ChannelShuffle(int c, int s) {
    alignas(32) char bytes[32];
    for (int i = 0; i < 16; ++i) {
        const int at = 3 * i + c;
        bytes[i] = bytes[16 + i] = at / 16 == s ? char(at % 16) : char(0x80);
    }
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
}

inline __m256i Grey16(__m256i r, __m256i g, __m256i b) {
    const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(r, _mm256_set1_epi16(54)),
                                                          _mm256_mullo_epi16(g, _mm256_set1_epi16(183))),
                                         _mm256_mullo_epi16(b, _mm256_set1_epi16(19)));
    return _mm256_srli_epi16(sum, 8);
}

}  // namespace

std::int32_t GreyRowAvx2(const std::uint8_t* rgb, std::uint8_t* out, std::int32_t width) {
    __m256i masks[3][3];
    for (int c = 0; c < 3; ++c)
        for (int s = 0; s < 3; ++s) masks[c][s] = ChannelShuffle(c, s);
    const __m256i zero = _mm256_setzero_si256();
    std::int32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const std::uint8_t* p = rgb + 3 * std::size_t(x);
        __m256i part[3];
        for (int s = 0; s < 3; ++s)
            part[s] = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * s))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48 + 16 * s)), 1);
        __m256i channel[3];
        for (int c = 0; c < 3; ++c)
            channel[c] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(part[0], masks[c][0]),
                                                         _mm256_shuffle_epi8(part[1], masks[c][1])),
                                         _mm256_shuffle_epi8(part[2], masks[c][2]));
        const __m256i low = Grey16(_mm256_unpacklo_epi8(channel[0], zero), _mm256_unpacklo_epi8(channel[1], zero),
                                   _mm256_unpacklo_epi8(channel[2], zero));
        const __m256i high = Grey16(_mm256_unpackhi_epi8(channel[0], zero), _mm256_unpackhi_epi8(channel[1], zero),
                                    _mm256_unpackhi_epi8(channel[2], zero));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(low, high));
    }
    return x;
}

std::int32_t HalfRowAvx2(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* out,
                         std::int32_t halfWidth) {
    const __m256i ones = _mm256_set1_epi8(1), two = _mm256_set1_epi16(2);
    std::int32_t x = 0;
    for (; x + 32 <= halfWidth; x += 32) {
        const std::size_t at = 2 * std::size_t(x);
        const __m256i first = _mm256_add_epi16(_mm256_maddubs_epi16(Load(top + at), ones),
                                               _mm256_maddubs_epi16(Load(bottom + at), ones));
        const __m256i second = _mm256_add_epi16(_mm256_maddubs_epi16(Load(top + at + 32), ones),
                                                _mm256_maddubs_epi16(Load(bottom + at + 32), ones));
        // The packing interleaves the two halves' lanes; the permutation puts them back in order.
        const __m256i packed = _mm256_packus_epi16(_mm256_srli_epi16(_mm256_add_epi16(first, two), 2),
                                                   _mm256_srli_epi16(_mm256_add_epi16(second, two), 2));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_permute4x64_epi64(packed, 0xd8));
    }
    return x;
}

std::int32_t BitsRowAvx2(const std::uint8_t* grey, std::int32_t width, int median, std::uint64_t* above,
                         std::uint64_t* trusted) {
    const __m256i flip = _mm256_set1_epi8(char(0x80));
    const __m256i centre = _mm256_set1_epi8(char(median - 128));
    // Whether any grey lies beyond the exclusion above the median, and below it, at all.
    const bool high = median + MedianExclusion < 255, low = median - MedianExclusion > 0;
    const __m256i upper = _mm256_set1_epi8(char(high ? median + MedianExclusion - 128 : 0));
    const __m256i lower = _mm256_set1_epi8(char(low ? median - MedianExclusion - 128 : 0));
    std::int32_t w = 0;
    for (; 64 * std::int64_t(w) + 64 <= width; ++w) {
        std::uint64_t a = 0, t = 0;
        for (int half = 0; half < 2; ++half) {
            const __m256i v = _mm256_xor_si256(Load(grey + 64 * std::size_t(w) + 32 * half), flip);
            __m256i far = _mm256_setzero_si256();
            if (high) far = _mm256_cmpgt_epi8(v, upper);
            if (low) far = _mm256_or_si256(far, _mm256_cmpgt_epi8(lower, v));
            a |= std::uint64_t(std::uint32_t(_mm256_movemask_epi8(_mm256_cmpgt_epi8(v, centre)))) << (32 * half);
            t |= std::uint64_t(std::uint32_t(_mm256_movemask_epi8(far))) << (32 * half);
        }
        above[w] = a;
        trusted[w] = t;
    }
    return w;
}

}  // namespace morvik
