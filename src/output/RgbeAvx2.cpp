// Compiled with -mavx2 (see CMakeLists.txt); called only where UseAvx2() holds.
//
// The pixels: RgbeOf of eight pixels with integer steps on the floats' bits instead of frexp
// and a product in double. With e the shared exponent (2^(e-1) <= v < 2^e), a component c of
// biased exponent ec and 23 fraction bits f is m 2^(max(ec, 1) - 150), m = f plus 2^23 when ec
// is not 0; floor(c 2^(8-e)) is then m shifted right by 142 + e - max(ec, 1) places (16 or more
// for a normal c, 14 or more for a subnormal one; 32 or more gives 0), exactly the integer part
// of the plain form's exact product.
//
// The run-length code: the plain coder measures equal stretches from where it stands and codes
// the first one of ShortestRgbeRun bytes or more as a run. Every stretch it passes before that is
// shorter than ShortestRgbeRun, so that run starts at the first place from there where that many
// equal bytes follow one another; this form looks for that place 32 bytes at a time.
#include "output/RgbeAvx2.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "core/FloatLanesAvx2.h"

namespace morvik {

namespace {

// Radiance that is negative, NaN or infinite is taken as 0.
inline __m256 Usable(__m256 c) {
    const __m256 inside = _mm256_and_ps(_mm256_cmp_ps(c, _mm256_setzero_ps(), _CMP_GT_OQ),
                                        _mm256_cmp_ps(c, Broadcast(__builtin_inff()), _CMP_LT_OQ));
    return _mm256_and_ps(c, inside);
}

// floor(c 2^(8-e)) of each lane, as described above.
inline __m256i Mantissa(__m256 c, __m256i e) {
    const __m256i bits = _mm256_castps_si256(c);
    const __m256i biased = _mm256_srli_epi32(bits, 23);
    const __m256i normal = _mm256_cmpgt_epi32(biased, _mm256_setzero_si256());
    const __m256i m = _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x7FFFFF)),
                                      _mm256_and_si256(normal, _mm256_set1_epi32(0x800000)));
    const __m256i shift = _mm256_sub_epi32(_mm256_add_epi32(e, _mm256_set1_epi32(142)),
                                           _mm256_max_epi32(biased, _mm256_set1_epi32(1)));
    return _mm256_srlv_epi32(m, shift);
}

inline void PixelsOfEight(const float* rgb, unsigned char* outR, unsigned char* outG, unsigned char* outB,
                          unsigned char* outE) {
    constexpr float LargestComponent = 0x1.fep126f;  // 255 * 2^119
    // The three vectors of eight R, G, B pixels, each channel's lanes blended into one vector
    // and put in order.
    const __m256 a = _mm256_loadu_ps(rgb), b = _mm256_loadu_ps(rgb + 8), c = _mm256_loadu_ps(rgb + 16);
    __m256 red = Usable(_mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x92), c, 0x24),
                                                 _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5)));
    __m256 green = Usable(_mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x24), c, 0x49),
                                                   _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6)));
    __m256 blue = Usable(_mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x49), c, 0x92),
                                                  _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7)));
    __m256 v = _mm256_max_ps(red, _mm256_max_ps(green, blue));
    const __m256 tooBright = _mm256_cmp_ps(v, Broadcast(0x1p127f), _CMP_GE_OQ);
    red = _mm256_blendv_ps(red, _mm256_min_ps(red, Broadcast(LargestComponent)), tooBright);
    green = _mm256_blendv_ps(green, _mm256_min_ps(green, Broadcast(LargestComponent)), tooBright);
    blue = _mm256_blendv_ps(blue, _mm256_min_ps(blue, Broadcast(LargestComponent)), tooBright);
    v = _mm256_blendv_ps(v, Broadcast(LargestComponent), tooBright);

    // e of v: from the biased exponent of a normal v; a subnormal v from 2^-127 on has e = -126,
    // one from 2^-128 on e = -127, and one below 2^-128 (0 included) gives a black pixel.
    const __m256i vBits = _mm256_castps_si256(v);
    const __m256i biased = _mm256_srli_epi32(vBits, 23);
    // (The masks are -1 where they hold: a subnormal v is one below the smallest normal's e, -125,
    // and one more below 2^-127.)
    const __m256i subnormal = _mm256_cmpeq_epi32(biased, _mm256_setzero_si256());
    const __m256i belowHalf = _mm256_cmpgt_epi32(_mm256_set1_epi32(0x400000), vBits);
    const __m256i exponent = _mm256_add_epi32(
        _mm256_sub_epi32(_mm256_max_epi32(biased, _mm256_set1_epi32(1)), _mm256_set1_epi32(126)),
        _mm256_add_epi32(subnormal, _mm256_and_si256(subnormal, belowHalf)));
    const __m256i lit = _mm256_cmpgt_epi32(vBits, _mm256_set1_epi32(0x1FFFFF));  // v >= 2^-128

    // The four byte values of each pixel packed to bytes: per 128-bit half R0-3 G0-3 B0-3 E0-3,
    // then R4-7 ...; the groups of four put in order.
    const __m256i rg = _mm256_packus_epi32(_mm256_and_si256(lit, Mantissa(red, exponent)),
                                           _mm256_and_si256(lit, Mantissa(green, exponent)));
    const __m256i be = _mm256_packus_epi32(_mm256_and_si256(lit, Mantissa(blue, exponent)),
                                           _mm256_and_si256(lit, _mm256_add_epi32(exponent, _mm256_set1_epi32(128))));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(rg, be), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    const __m128i low = _mm256_castsi256_si128(bytes), high = _mm256_extracti128_si256(bytes, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(outR), low);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(outG), _mm_unpackhi_epi64(low, low));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(outB), high);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(outE), _mm_unpackhi_epi64(high, high));
}

// The first place p from `from` on with bytes p ... p + ShortestRgbeRun - 1 equal (all inside
// `count`), or count when there is none.
inline std::int32_t NextRun(const unsigned char* bytes, std::int32_t from, std::int32_t count) {
    static_assert(ShortestRgbeRun == 4, "the search compares four neighbours");
    std::int32_t p = from;
    for (; p + 32 + 3 <= count; p += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + p + 1));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + p + 2));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + p + 3));
        const __m256i equal = _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(a, b), _mm256_cmpeq_epi8(a, c)),
                                               _mm256_cmpeq_epi8(a, d));
        const unsigned mask = unsigned(_mm256_movemask_epi8(equal));
        if (mask != 0) return p + std::int32_t(__builtin_ctz(mask));
    }
    for (; p + 3 < count; ++p)
        if (bytes[p] == bytes[p + 1] && bytes[p] == bytes[p + 2] && bytes[p] == bytes[p + 3]) return p;
    return count;
}

}  // namespace

std::int32_t RgbeComponentRowsAvx2(const float* rgb, std::int32_t width, unsigned char* rows) {
    const std::size_t w = std::size_t(width);
    std::int32_t x = 0;
    for (; x + 8 <= width; x += 8)
        PixelsOfEight(rgb + 3 * std::size_t(x), rows + x, rows + w + x, rows + 2 * w + x, rows + 3 * w + x);
    return x;
}

unsigned char* PutRgbeComponentAvx2(const unsigned char* bytes, std::int32_t count, unsigned char* out) {
    std::int32_t done = 0;
    while (done < count) {
        const std::int32_t start = NextRun(bytes, done, count);
        while (done < start) {
            const std::int32_t n = std::min(LongestRgbeLiteral, start - done);
            *out++ = static_cast<unsigned char>(n);
            std::memcpy(out, bytes + done, std::size_t(n));
            out += n;
            done += n;
        }
        if (start < count) {
            const unsigned char value = bytes[start];
            const std::int32_t most = std::min(LongestRgbeRun, count - start);
            std::int32_t run = ShortestRgbeRun;
            while (run < most && bytes[start + run] == value) ++run;
            *out++ = static_cast<unsigned char>(128 + run);
            *out++ = value;
            done = start + run;
        }
    }
    return out;
}

}  // namespace morvik
