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
constexpr int Bounded = 6;  // L, D, lambda, K_R, K_G, K_B
struct TLaneBounds {
    __m256 low[Bounded], high[Bounded];
};

}  // namespace

bool MeasureTileRowAvx2(const float* L, const float* F, const float* K, std::size_t width, std::size_t y0,
                        std::size_t y1, TTileBounds* tiles) {
    static_assert(TileSide % 8 == 0, "a tile's left edge is a multiple of eight");
    const std::size_t across = (width + TileSide - 1) / TileSide, eights = width - width % 8;
    std::vector<TLaneBounds> lanes(across);
    const __m256 inf = _mm256_set1_ps(std::numeric_limits<float>::infinity());
    for (TLaneBounds& b : lanes)
        for (int q = 0; q < Bounded; ++q) {
            b.low[q] = inf;
            b.high[q] = _mm256_sub_ps(_mm256_setzero_ps(), inf);
        }
    const __m256 wr = _mm256_set1_ps(0.299f), wg = _mm256_set1_ps(0.587f), wb = _mm256_set1_ps(0.114f);
    // A NaN input makes D (from L or F) or lambda (from a ratio) NaN, which is caught here; an
    // infinity shows in the bounds of L, D, lambda or the ratios.
    __m256 nan = _mm256_setzero_ps();
    for (std::size_t y = y0; y < y1; ++y) {
        const float* l = L + y * width;
        const float* f = F + y * width;
        const float* k = K + 3 * y * width;
        // The values of the eight pixels from x on.
        const auto values = [&](std::size_t x, __m256* v) {
            const __m256 a = _mm256_loadu_ps(l + x);
            Channels8(_mm256_loadu_ps(k + 3 * x), _mm256_loadu_ps(k + 3 * x + 8), _mm256_loadu_ps(k + 3 * x + 16), v[3],
                      v[4], v[5]);
            v[0] = a;
            v[1] = _mm256_sub_ps(a, _mm256_loadu_ps(f + x));
            v[2] = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(wr, v[3]), _mm256_mul_ps(wg, v[4])), _mm256_mul_ps(wb, v[5]));
            nan = _mm256_or_ps(nan, _mm256_cmp_ps(v[1], v[2], _CMP_UNORD_Q));
        };
        for (std::size_t x0 = 0; x0 < eights; x0 += TileSide) {
            const std::size_t x1 = std::min(eights, x0 + TileSide);
            __m256 low[Bounded], high[Bounded];
            values(x0, low);
            for (int j = 0; j < Bounded; ++j) high[j] = low[j];
            for (std::size_t x = x0 + 8; x < x1; x += 8) {
                __m256 v[Bounded];
                values(x, v);
                for (int j = 0; j < Bounded; ++j) {
                    low[j] = _mm256_min_ps(low[j], v[j]);
                    high[j] = _mm256_max_ps(high[j], v[j]);
                }
            }
            TLaneBounds& b = lanes[x0 / TileSide];
            for (int j = 0; j < Bounded; ++j) {
                b.low[j] = _mm256_min_ps(b.low[j], low[j]);
                b.high[j] = _mm256_max_ps(b.high[j], high[j]);
            }
        }
    }
    for (std::size_t t = 0; t < across; ++t) {
        TTileBounds& b = tiles[t];
        float* lows[Bounded] = {&b.lowL, &b.lowD, &b.lowLum, &b.lowK[0], &b.lowK[1], &b.lowK[2]};
        float* highs[Bounded] = {&b.highL, &b.highD, &b.highLum, &b.highK[0], &b.highK[1], &b.highK[2]};
        for (int j = 0; j < Bounded; ++j) {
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
                const float d = L[p] - F[p], lum = (0.299f * kk[0] + 0.587f * kk[1]) + 0.114f * kk[2];
                finite = finite && Finite(L[p]) && Finite(d) && Finite(lum) && Finite(kk[0]) && Finite(kk[1]) &&
                         Finite(kk[2]);
                Widen(b.lowL, b.highL, L[p]);
                Widen(b.lowD, b.highD, d);
                Widen(b.lowLum, b.highLum, lum);
                for (int c = 0; c < 3; ++c) Widen(b.lowK[c], b.highK[c], kk[c]);
            }
    }
    // No NaN, and bounds that are finite (every tile has a pixel by now): then every value is.
    finite = finite && _mm256_movemask_ps(nan) == 0;
    for (std::size_t t = 0; t < across; ++t) {
        const TTileBounds& b = tiles[t];
        for (const float v : {b.lowL, b.highL, b.lowD, b.highD, b.lowLum, b.highLum, b.lowK[0], b.lowK[1], b.lowK[2],
                              b.highK[0], b.highK[1], b.highK[2]})
            finite = finite && Finite(v);
    }
    return finite;
}

}  // namespace morvik
