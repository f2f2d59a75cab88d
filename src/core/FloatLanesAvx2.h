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

// The R, G and B of eight pixels at `rgb` (24 floats) into c3[0 .. 2], one vector per channel,
// split from six 128-bit loads: per 128-bit lane x, y, z hold pixels 0 .. 3 (low
// lane) and 4 .. 7 (high lane) as x = (r0 g0 b0 r1), y = (g1 b1 r2 g2), z = (b2 r3 g3 b3), from
// which blends and shuffles pick each channel (on this machine much faster than gathering).
inline void LoadChannels8(const float* rgb, __m256 c3[3]) {
    const auto pair = [rgb](int low, int high) {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(rgb + low)), _mm_loadu_ps(rgb + high), 1);
    };
    const __m256 x = pair(0, 12), y = pair(4, 16), z = pair(8, 20);
    c3[0] = _mm256_shuffle_ps(x, _mm256_blend_ps(y, z, 0x22), _MM_SHUFFLE(1, 2, 3, 0));
    c3[1] = _mm256_shuffle_ps(_mm256_blend_ps(x, y, 0x11), _mm256_blend_ps(y, z, 0x44), _MM_SHUFFLE(2, 3, 0, 1));
    c3[2] = _mm256_shuffle_ps(_mm256_blend_ps(x, y, 0x22), z, _MM_SHUFFLE(3, 0, 1, 2));
}

}  // namespace

}  // namespace morvik
