// The tile bounds of ToneMapTiles.h with AVX2. Compiled with -mavx2 (see CMakeLists.txt); called
// only where UseAvx2() holds. D and lambda are the same float operations as in the plain form, and
// the smallest and largest of finite values are the same values in whatever order they are taken
// (only the sign of a 0 can differ), so eight lanes at a time give the plain form's bounds.
#include <immintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "tonemap/ToneMapChannelsAvx2.h"
#include "tonemap/ToneMapTiles.h"

namespace morvik {

namespace {

inline bool Finite(float x) { return std::fabs(x) <= FLT_MAX; }

inline void Widen(float& low, float& high, float x) {
    if (x < low) low = x;
    if (x > high) high = x;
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

// A tile's bounds lane by lane: lane i of each holds the bound over the pixels x of the tile with
// x mod 8 = i (the tile's left edge is a multiple of 8).
struct TLaneBounds {
    __m256 low[7], high[7];  // L, F, D, lambda, K_R, K_G, K_B
};

}  // namespace

bool MeasureTileRowAvx2(const float* L, const float* F, const float* K, std::size_t width, std::size_t y0,
                        std::size_t y1, TTileBounds* tiles) {
    static_assert(TileSide % 8 == 0, "a tile's left edge is a multiple of eight");
    const std::size_t across = (width + TileSide - 1) / TileSide, eights = width - width % 8;
    std::vector<TLaneBounds> lanes(across);
    const __m256 inf = _mm256_set1_ps(std::numeric_limits<float>::infinity());
    for (TLaneBounds& b : lanes)
        for (int q = 0; q < 7; ++q) {
            b.low[q] = inf;
            b.high[q] = _mm256_sub_ps(_mm256_setzero_ps(), inf);
        }
    const __m256 wr = _mm256_set1_ps(0.299f), wg = _mm256_set1_ps(0.587f), wb = _mm256_set1_ps(0.114f);
    __m256 nan = _mm256_setzero_ps();
    for (std::size_t y = y0; y < y1; ++y) {
        const float* l = L + y * width;
        const float* f = F + y * width;
        const float* k = K + 3 * y * width;
        for (std::size_t x0 = 0; x0 < eights; x0 += TileSide) {
            const std::size_t x1 = std::min(eights, x0 + TileSide);
            __m256 low[7], high[7];
            for (int j = 0; j < 7; ++j) low[j] = high[j] = _mm256_setzero_ps();
            for (std::size_t x = x0; x < x1; x += 8) {
                const __m256 a = _mm256_loadu_ps(l + x), z = _mm256_loadu_ps(f + x);
                const __m256 p = _mm256_loadu_ps(k + 3 * x), q = _mm256_loadu_ps(k + 3 * x + 8),
                             s = _mm256_loadu_ps(k + 3 * x + 16);
                // A NaN is caught here; an infinity shows in the bounds.
                nan = _mm256_or_ps(nan, _mm256_or_ps(_mm256_cmp_ps(a, z, _CMP_UNORD_Q),
                                                     _mm256_or_ps(_mm256_cmp_ps(p, q, _CMP_UNORD_Q),
                                                                  _mm256_cmp_ps(s, s, _CMP_UNORD_Q))));
                __m256 r, g, bl;
                Channels8(p, q, s, r, g, bl);
                const __m256 v[7] = {a, z, _mm256_sub_ps(a, z),
                                     _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(wr, r), _mm256_mul_ps(wg, g)),
                                                   _mm256_mul_ps(wb, bl)),
                                     r, g, bl};
                for (int j = 0; j < 7; ++j) {
                    low[j] = x == x0 ? v[j] : _mm256_min_ps(low[j], v[j]);
                    high[j] = x == x0 ? v[j] : _mm256_max_ps(high[j], v[j]);
                }
            }
            TLaneBounds& b = lanes[x0 / TileSide];
            for (int j = 0; j < 7; ++j) {
                b.low[j] = _mm256_min_ps(b.low[j], low[j]);
                b.high[j] = _mm256_max_ps(b.high[j], high[j]);
            }
        }
    }
    for (std::size_t t = 0; t < across; ++t) {
        TTileBounds& b = tiles[t];
        float* lows[7] = {&b.lowL, &b.lowF, &b.lowD, &b.lowLum, &b.lowK[0], &b.lowK[1], &b.lowK[2]};
        float* highs[7] = {&b.highL, &b.highF, &b.highD, &b.highLum, &b.highK[0], &b.highK[1], &b.highK[2]};
        for (int j = 0; j < 7; ++j) {
            *lows[j] = std::min(*lows[j], LowestLane(lanes[t].low[j]));
            *highs[j] = std::max(*highs[j], HighestLane(lanes[t].high[j]));
        }
    }
    // The last width mod 8 pixels of each row, plainly.
    bool finite = true;
    if (eights < width) {
        for (std::size_t y = y0; y < y1; ++y)
            for (std::size_t x = eights; x < width; ++x) {
                const std::size_t p = y * width + x;
                const float* kk = K + 3 * p;
                TTileBounds& b = tiles[x / TileSide];
                finite = finite && Finite(L[p]) && Finite(F[p]) && Finite(kk[0]) && Finite(kk[1]) && Finite(kk[2]);
                Widen(b.lowL, b.highL, L[p]);
                Widen(b.lowF, b.highF, F[p]);
                Widen(b.lowD, b.highD, L[p] - F[p]);
                Widen(b.lowLum, b.highLum, (0.299f * kk[0] + 0.587f * kk[1]) + 0.114f * kk[2]);
                for (int c = 0; c < 3; ++c) Widen(b.lowK[c], b.highK[c], kk[c]);
            }
    }
    // No NaN, and bounds that are finite (every tile has a pixel by now): then every value is.
    finite = finite && _mm256_movemask_ps(nan) == 0;
    for (std::size_t t = 0; t < across; ++t) {
        const TTileBounds& b = tiles[t];
        for (const float v : {b.lowL, b.highL, b.lowF, b.highF, b.lowK[0], b.lowK[1], b.lowK[2], b.highK[0], b.highK[1],
                              b.highK[2]})
            finite = finite && Finite(v);
    }
    return finite;
}

}  // namespace morvik
