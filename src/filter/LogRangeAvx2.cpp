// The range scan of LogRange.cpp in AVX2 instructions. Compiled for AVX2; chosen at run time only
// on processors that have it.
//
// Sixteen interleaved lanes each scan every sixteenth value with the plain rule, from the same
// first value; the lanes are then folded in order and the values after the last full sixteen
// scanned one by one. The extreme value found is the plain scan's: equal floats are the same
// float, except for +0 and -0, where the lanes may have seen them in another order than the
// plain scan, and a NaN never replaces anything. An extreme of zero is therefore settled apart:
// the plain scan keeps the first value when it is a zero itself (nothing else can replace it),
// and otherwise takes the first zero of the chunk, with its sign.
#include <immintrin.h>

#include "filter/FilterInternals.h"

namespace morvik {

namespace {

// The first value of the chunk that compares equal to zero (there is one).
float FirstZero(const float* values, std::size_t count) {
    const __m256 zero = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const int found = _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(values + i), zero, _CMP_EQ_OQ));
        if (found != 0) return values[i + std::size_t(__builtin_ctz(unsigned(found)))];
    }
    for (; i < count; ++i) {
        if (values[i] == 0.0f) return values[i];
    }
    return 0.0f;
}

}  // namespace

void ScanChunkAvx2(const float* values, std::size_t count, float first, float& minLog, float& maxLog) {
    constexpr std::size_t lanes = 16;
    __m256 mn0 = _mm256_set1_ps(first), mn1 = mn0, mx0 = mn0, mx1 = mn0;
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        const __m256 v0 = _mm256_loadu_ps(values + i), v1 = _mm256_loadu_ps(values + i + 8);
        mx0 = _mm256_blendv_ps(mx0, v0, _mm256_cmp_ps(v0, mx0, _CMP_GT_OQ));
        mx1 = _mm256_blendv_ps(mx1, v1, _mm256_cmp_ps(v1, mx1, _CMP_GT_OQ));
        mn0 = _mm256_blendv_ps(mn0, v0, _mm256_cmp_ps(v0, mn0, _CMP_LT_OQ));
        mn1 = _mm256_blendv_ps(mn1, v1, _mm256_cmp_ps(v1, mn1, _CMP_LT_OQ));
    }
    float mn[lanes], mx[lanes];
    _mm256_storeu_ps(mn, mn0);
    _mm256_storeu_ps(mn + 8, mn1);
    _mm256_storeu_ps(mx, mx0);
    _mm256_storeu_ps(mx + 8, mx1);
    float lo = first, hi = first;
    for (std::size_t l = 0; l < lanes; ++l) {
        if (mx[l] > hi) hi = mx[l];
        if (mn[l] < lo) lo = mn[l];
    }
    for (; i < count; ++i) {
        if (values[i] > hi) hi = values[i];
        if (values[i] < lo) lo = values[i];
    }
    if (lo == 0.0f) lo = first == 0.0f ? first : FirstZero(values, count);
    if (hi == 0.0f) hi = first == 0.0f ? first : FirstZero(values, count);
    minLog = lo;
    maxLog = hi;
}

}  // namespace morvik
