// Compiled with -mavx2 -mf16c (see CMakeLists.txt); called only where UseAvx2() holds (and, for
// the halves, the processor has F16C).
//
// The halves: eight pixels' 24 floats are three vectors; each channel's eight samples lie in
// eight different lanes of them (sample i of channel c is float 3i + c), so two blends gather them
// into one vector and a permutation puts them in order. They are converted by HalvesOfEight
// (HalfOfSample's bits); sixteen halves of a channel are then split into their low and high bytes
// by one byte shuffle and one permutation.
// The run-length code looks for the next run 32 places at a time by comparing each byte with the
// ShortestExrRun - 1 after it, and copies the stretches before it in whole vectors.
#include "output/ExrRleAvx2.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "output/ExrRle.h"
#include "output/HalfLanesAvx2.h"

namespace morvik {

namespace {

// The halves of R, G and B of the eight pixels at `rgb`.
inline void ChannelHalves(const float* rgb, __m128i& r, __m128i& g, __m128i& b) {
    const __m256 v0 = _mm256_loadu_ps(rgb), v1 = _mm256_loadu_ps(rgb + 8), v2 = _mm256_loadu_ps(rgb + 16);
    // R: lanes 0 3 6 of v0, 1 4 7 of v1, 2 5 of v2; G: 1 4 7, 2 5, 0 3 6; B: 2 5, 0 3 6, 1 4 7.
    const __m256 red = _mm256_blend_ps(_mm256_blend_ps(v0, v1, 0x92), v2, 0x24);
    const __m256 green = _mm256_blend_ps(_mm256_blend_ps(v0, v1, 0x24), v2, 0x49);
    const __m256 blue = _mm256_blend_ps(_mm256_blend_ps(v0, v1, 0x49), v2, 0x92);
    r = HalvesOfEight(_mm256_permutevar8x32_ps(red, _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5)));
    g = HalvesOfEight(_mm256_permutevar8x32_ps(green, _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6)));
    b = HalvesOfEight(_mm256_permutevar8x32_ps(blue, _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7)));
}

// The low bytes of sixteen halves (eight in `first`, eight in `second`) to `low`, their high bytes
// to `high`.
inline void PutBytes(__m128i first, __m128i second, unsigned char* low, unsigned char* high) {
    const __m256i halves = _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
    const __m256i split = _mm256_shuffle_epi8(
        halves, _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15,  //
                                 0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
    const __m256i ordered = _mm256_permute4x64_epi64(split, 0xD8);  // quarters 0 2 1 3
    _mm_storeu_si128(reinterpret_cast<__m128i*>(low), _mm256_castsi256_si128(ordered));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(high), _mm256_extracti128_si256(ordered, 1));
}

// NextRun of ExrRle.cpp, 32 places at a time.
inline std::int32_t NextRun(const unsigned char* bytes, std::int32_t from, std::int32_t count) {
    std::int32_t p = from;
    for (; p + 32 + ShortestExrRun - 1 <= count; p += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + p));
        __m256i equal = _mm256_cmpeq_epi8(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + p + 1)));
        for (int k = 2; k < ShortestExrRun; ++k)
            equal = _mm256_and_si256(
                equal, _mm256_cmpeq_epi8(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + p + k))));
        const unsigned mask = unsigned(_mm256_movemask_epi8(equal));
        if (mask != 0) return p + std::int32_t(__builtin_ctz(mask));
    }
    for (; p + ShortestExrRun - 1 < count; ++p) {
        int k = 1;
        while (k < ShortestExrRun && bytes[p + k] == bytes[p]) ++k;
        if (k == ShortestExrRun) return p;
    }
    return count;
}

// How many of the bytes from `start` on (at most `most`) equal bytes[start]; the first
// ShortestExrRun are known to.
inline std::int32_t RunLength(const unsigned char* bytes, std::int32_t start, std::int32_t most) {
    std::int32_t run = ShortestExrRun;
    const __m256i value = _mm256_set1_epi8(static_cast<char>(bytes[start]));
    for (; run + 32 <= most; run += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + start + run));
        const unsigned differ = ~unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, value)));
        if (differ != 0) return run + std::int32_t(__builtin_ctz(differ));
    }
    while (run < most && bytes[start + run] == bytes[start]) ++run;
    return run;
}

}  // namespace

std::int32_t ExrLineHalfBytesAvx2(const float* rgb, std::int32_t width, unsigned char* bytes) {
    const std::size_t w = std::size_t(width);
    unsigned char* low = bytes;
    unsigned char* high = bytes + 3 * w;
    std::int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        __m128i r0, g0, b0, r1, g1, b1;
        ChannelHalves(rgb + 3 * std::size_t(x), r0, g0, b0);
        ChannelHalves(rgb + 3 * std::size_t(x) + 24, r1, g1, b1);
        const std::size_t at = std::size_t(x);
        PutBytes(b0, b1, low + at, high + at);
        PutBytes(g0, g1, low + w + at, high + w + at);
        PutBytes(r0, r1, low + 2 * w + at, high + 2 * w + at);
    }
    return x;
}

std::int32_t ExrByteDifferencesAvx2(const unsigned char* bytes, std::int32_t count, unsigned char* differences) {
    std::int32_t i = 1;
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(128));
    for (; i + 32 <= count; i += 32) {
        const __m256i now = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
        const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i - 1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(differences + i),
                            _mm256_add_epi8(_mm256_sub_epi8(now, before), bias));
    }
    return i;
}

unsigned char* PutExrRunLengthsAvx2(const unsigned char* bytes, std::int32_t count, unsigned char* out) {
    std::int32_t done = 0;
    while (done < count) {
        const std::int32_t start = NextRun(bytes, done, count);
        while (done < start) {
            const std::int32_t n = std::min(LongestExrLiteral, start - done);
            *out++ = static_cast<unsigned char>(-n);
            // In whole vectors: up to 31 bytes past the stretch are read and written as well.
            for (std::int32_t i = 0; i < n; i += 32)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + done + i)));
            out += n;
            done += n;
        }
        if (start < count) {
            const std::int32_t run = RunLength(bytes, start, std::min(LongestExrRun, count - start));
            *out++ = static_cast<unsigned char>(run - 1);
            *out++ = bytes[start];
            done = start + run;
        }
    }
    return out;
}

}  // namespace morvik
