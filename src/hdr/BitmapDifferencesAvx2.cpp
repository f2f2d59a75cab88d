// Compiled with -mavx2 (see CMakeLists.txt); called only where UseAvx2() holds.
//
// A frame's four words at a bit offset are cut from two unaligned loads one word apart, shifted
// right by r and left by 64 - r (a shift by 64 gives 0, so r = 0 needs no case of its own). The
// bits are counted by nibbles through a table (vpshufb) and summed per 64-bit lane (vpsadbw):
// integers, the same as the plain popcount.
#include "hdr/BitmapDifferencesAvx2.h"

#include <immintrin.h>

namespace morvik {

std::int32_t RowDifferencesAvx2(const std::uint64_t* refAbove, const std::uint64_t* refTrusted,
                                const std::uint64_t* above, const std::uint64_t* trusted, std::int32_t count, int r,
                                std::int64_t& differences) {
    const __m128i right = _mm_cvtsi32_si128(r), left = _mm_cvtsi32_si128(64 - r);
    const __m256i nibbleBits = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,  //
                                                0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m256i lowNibble = _mm256_set1_epi8(0x0f);
    __m256i sums = _mm256_setzero_si256();
    std::int32_t w = 0;
    for (; w + 4 <= count; w += 4) {
        const auto load = [](const std::uint64_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); };
        const __m256i a = _mm256_or_si256(_mm256_srl_epi64(load(above + w), right), _mm256_sll_epi64(load(above + w + 1), left));
        const __m256i t =
            _mm256_or_si256(_mm256_srl_epi64(load(trusted + w), right), _mm256_sll_epi64(load(trusted + w + 1), left));
        const __m256i differ =
            _mm256_and_si256(_mm256_and_si256(_mm256_xor_si256(load(refAbove + w), a), load(refTrusted + w)), t);
        const __m256i bits =
            _mm256_add_epi8(_mm256_shuffle_epi8(nibbleBits, _mm256_and_si256(differ, lowNibble)),
                            _mm256_shuffle_epi8(nibbleBits, _mm256_and_si256(_mm256_srli_epi16(differ, 4), lowNibble)));
        sums = _mm256_add_epi64(sums, _mm256_sad_epu8(bits, _mm256_setzero_si256()));
    }
    alignas(32) std::int64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sums);
    differences += lanes[0] + lanes[1] + lanes[2] + lanes[3];
    return w;
}

}  // namespace morvik
