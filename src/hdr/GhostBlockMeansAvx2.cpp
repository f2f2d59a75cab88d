// GhostColumnSums with AVX2 (GhostBlockMeans.h): 32 samples of every row widened to 16 bits and
// added, in the same whole numbers as the plain loop.
#include <immintrin.h>

#include "hdr/GhostBlockMeans.h"

namespace morvik {

std::size_t GhostColumnSumsAvx2(const unsigned char* const* rows, int n, std::size_t samples, std::uint16_t* sums) {
    std::size_t i = 0;
    for (; i + 32 <= samples; i += 32) {
        __m256i low = _mm256_setzero_si256(), high = _mm256_setzero_si256();
        for (int r = 0; r < n; ++r) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[r] + i));
            low = _mm256_add_epi16(low, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
            high = _mm256_add_epi16(high, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i), low);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i + 16), high);
    }
    return i;
}

}  // namespace morvik
