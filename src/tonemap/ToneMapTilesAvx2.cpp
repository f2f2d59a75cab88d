// The tile bounds of ToneMapTiles.h with AVX2. Compiled with -mavx2 (see CMakeLists.txt); called
// only where UseAvx2() holds. D and lambda are the same float operations as in the plain form, and
// the smallest and largest of finite values are the same values in whatever order they are taken
// (only the sign of a 0 can differ), so eight lanes at a time give the plain form's bounds.
#include <immintrin.h>

#include <cfloat>
#include <cmath>

#include "tonemap/ToneMapChannelsAvx2.h"
#include "tonemap/ToneMapTiles.h"

namespace morvik {

namespace {

// The lanes whose |x| <= FLT_MAX, which no NaN satisfies.
inline __m256 FiniteLanes(__m256 x) {
    const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
    return _mm256_cmp_ps(magnitude, _mm256_set1_ps(FLT_MAX), _CMP_LE_OQ);
}

inline float LowestLane(__m256 x) {
    __m128 m = _mm_min_ps(_mm256_castps256_ps128(x), _mm256_extractf128_ps(x, 1));
    m = _mm_min_ps(m, _mm_movehl_ps(m, m));
    m = _mm_min_ss(m, _mm_shuffle_ps(m, m, 1));
    return _mm_cvtss_f32(m);
}

inline float HighestLane(__m256 x) {
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(x), _mm256_extractf128_ps(x, 1));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
    return _mm_cvtss_f32(m);
}

struct TLaneRange {
    __m256 low, high;
    explicit TLaneRange(float low0, float high0) : low(_mm256_set1_ps(low0)), high(_mm256_set1_ps(high0)) {}
    void Widen(__m256 x) {
        low = _mm256_min_ps(low, x);
        high = _mm256_max_ps(high, x);
    }
    void Into(float& l, float& h) const {
        l = LowestLane(low);
        h = HighestLane(high);
    }
};

}  // namespace

bool ExtendTileBoundsAvx2(const float* L, const float* F, const float* K, std::size_t begin, std::size_t end,
                          TTileBounds& b) {
    const std::size_t n = end - begin, eights = n - n % 8;
    if (eights == 0) return ExtendTileBounds(L, F, K, begin, end, b);
    const float* l = L + begin;
    const float* f = F + begin;
    const float* k = K + 3 * begin;
    TLaneRange rl(b.lowL, b.highL), rf(b.lowF, b.highF), rd(b.lowD, b.highD), rlum(b.lowLum, b.highLum);
    TLaneRange rk[3] = {TLaneRange(b.lowK[0], b.highK[0]), TLaneRange(b.lowK[1], b.highK[1]),
                        TLaneRange(b.lowK[2], b.highK[2])};
    const __m256 wr = _mm256_set1_ps(0.299f), wg = _mm256_set1_ps(0.587f), wb = _mm256_set1_ps(0.114f);
    __m256 finite = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    for (std::size_t i = 0; i < eights; i += 8) {
        const __m256 x = _mm256_loadu_ps(l + i), y = _mm256_loadu_ps(f + i);
        const __m256 a = _mm256_loadu_ps(k + 3 * i), bb = _mm256_loadu_ps(k + 3 * i + 8),
                     c = _mm256_loadu_ps(k + 3 * i + 16);
        finite = _mm256_and_ps(finite, _mm256_and_ps(FiniteLanes(x), FiniteLanes(y)));
        finite = _mm256_and_ps(finite, _mm256_and_ps(FiniteLanes(a), _mm256_and_ps(FiniteLanes(bb), FiniteLanes(c))));
        __m256 r, g, bl;
        Channels8(a, bb, c, r, g, bl);
        rl.Widen(x);
        rf.Widen(y);
        rd.Widen(_mm256_sub_ps(x, y));
        rlum.Widen(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(wr, r), _mm256_mul_ps(wg, g)), _mm256_mul_ps(wb, bl)));
        rk[0].Widen(r);
        rk[1].Widen(g);
        rk[2].Widen(bl);
    }
    rl.Into(b.lowL, b.highL);
    rf.Into(b.lowF, b.highF);
    rd.Into(b.lowD, b.highD);
    rlum.Into(b.lowLum, b.highLum);
    for (int c = 0; c < 3; ++c) rk[c].Into(b.lowK[c], b.highK[c]);
    const bool ok = _mm256_movemask_ps(finite) == 0xFF;
    return ExtendTileBounds(L, F, K, begin + eights, end, b) && ok;
}

}  // namespace morvik
