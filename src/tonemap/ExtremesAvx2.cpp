// Compiled with -mavx2 (see CMakeLists.txt); called only where UseAvx2() holds.
// (24 MP on one thread of an AMD EPYC, BM_ToneMap/threads:1/avx2:1 of build/bench/bench_tonemap:
// about 360 ms with these, 450 ms with both made to decide nothing, which leaves the scans in
// order alone.)
#include "tonemap/ExtremesAvx2.h"

#include <immintrin.h>

#include <limits>

namespace morvik {

namespace {

template <bool Lowest>
bool ExtremeOfAvx2(const float* v, std::size_t n, float& extreme) {
    if (n < 8) return false;
    const float seed = Lowest ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    __m256 acc = _mm256_set1_ps(seed), nan = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 x = _mm256_loadu_ps(v + i);
        nan = _mm256_or_ps(nan, _mm256_cmp_ps(x, x, _CMP_UNORD_Q));
        acc = Lowest ? _mm256_min_ps(acc, x) : _mm256_max_ps(acc, x);
    }
    if (_mm256_movemask_ps(nan) != 0) return false;
    float lanes[8];
    _mm256_storeu_ps(lanes, acc);
    float result = seed;
    for (const float l : lanes) result = Lowest ? (l < result ? l : result) : (l > result ? l : result);
    for (; i < n; ++i) {
        if (v[i] != v[i]) return false;
        result = Lowest ? (v[i] < result ? v[i] : result) : (v[i] > result ? v[i] : result);
    }
    if (result == 0.0f) return false;
    extreme = result;
    return true;
}

// Of two extremes without NaN or zero, equal only with equal bits: the lower and the higher.
inline float Lower(float a, float b) { return b < a ? b : a; }
inline float Higher(float a, float b) { return a < b ? b : a; }

}  // namespace

bool LowestOfAvx2(const float* v, std::size_t n, float& lowest) { return ExtremeOfAvx2<true>(v, n, lowest); }

bool HighestOfAvx2(const float* v, std::size_t n, float& highest) { return ExtremeOfAvx2<false>(v, n, highest); }

bool ChannelExtremesAvx2(const float* R, const float* G, const float* B, std::size_t m, bool withLowest,
                         Extremes& ex) {
    float r, g, b;
    if (!HighestOfAvx2(R, m, r) || !HighestOfAvx2(G, m, g) || !HighestOfAvx2(B, m, b)) return false;
    ex.highest = Higher(r, Higher(g, b));
    if (withLowest) {
        if (!LowestOfAvx2(R, m, r) || !LowestOfAvx2(G, m, g) || !LowestOfAvx2(B, m, b)) return false;
        ex.lowest = Lower(r, Lower(g, b));
    }
    return true;
}

}  // namespace morvik
