// Compiled with -mavx2 (see CMakeLists.txt); called only where UseAvx2() holds.
//
// SrgbCodeOf of eight values, step for step: values not above 0 (NaN included) give 0, values
// from 1 up give 255, the others their cell's code plus one when they reach the threshold inside
// it. The cell index is taken from the value clamped into 0 .. 1 (NaN to 0) so that every lane
// reads inside the table; the lanes that the clamp moved are then decided by the two ends.
#include "tonemap/SrgbEncodeAvx2.h"

#include <immintrin.h>

#include "core/FloatLanesAvx2.h"
#include "tonemap/SrgbEncode.h"

namespace morvik {

namespace {

inline void EncodeEight(const std::int32_t* code32, const float* next, __m256 x, unsigned char* out) {
    const __m256 zero = _mm256_setzero_ps();
    const __m256 inside = MinOf(_mm256_max_ps(x, zero), Broadcast(0.99999994f));  // NaN becomes 0
    const __m256i cell = _mm256_cvttps_epi32(_mm256_mul_ps(inside, Broadcast(float(SrgbCells))));
    const __m256i code = _mm256_i32gather_epi32(code32, cell, 4);
    const __m256 threshold = _mm256_i32gather_ps(next, cell, 4);
    __m256i result = _mm256_sub_epi32(code, _mm256_castps_si256(_mm256_cmp_ps(x, threshold, _CMP_GE_OQ)));
    result = _mm256_and_si256(result, _mm256_castps_si256(_mm256_cmp_ps(x, zero, _CMP_GT_OQ)));
    result = _mm256_blendv_epi8(result, _mm256_set1_epi32(255),
                                _mm256_castps_si256(_mm256_cmp_ps(x, Broadcast(1.0f), _CMP_GE_OQ)));
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(result), _mm256_extracti128_si256(result, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

}  // namespace

std::int32_t EncodeSrgbRowAvx2(const std::int32_t* code32, const float* next, const float* values, std::int32_t count,
                               unsigned char* codes) {
    std::int32_t x = 0;
    for (; x + 8 <= count; x += 8) EncodeEight(code32, next, _mm256_loadu_ps(values + x), codes + x);
    return x;
}

}  // namespace morvik
