// Eight floats of a vector as a plain loop's scalars behave, and read from R, G, B pixels, for
// the AVX2 forms of kernels.
// Only for files compiled with -mavx2.
#pragma once

#ifndef __AVX2__
#error "FloatLanesAvx2.h is for files compiled with -mavx2 only"
#endif

#include <immintrin.h>

namespace morvik {

// Internal linkage, as everything that AVX2 files share through headers.
namespace {

inline __m256 Broadcast(float v) { return _mm256_set1_ps(v); }

// std::max(a, b) and std::min(a, b) of a plain loop: (a < b) ? b : a and (b < a) ? b : a, which
// give a when a is NaN; the AVX2 instructions give their second operand then.
inline __m256 MaxOf(__m256 a, __m256 b) { return _mm256_max_ps(b, a); }
inline __m256 MinOf(__m256 a, __m256 b) { return _mm256_min_ps(b, a); }

// Channel c of eight R, G, B pixels from `rgb` (24 floats) in the lanes of one vector.
inline __m256 GatherChannel8(const float* rgb, int c) {
    return _mm256_i32gather_ps(rgb + c, _mm256_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21), 4);
}

}  // namespace

}  // namespace morvik
