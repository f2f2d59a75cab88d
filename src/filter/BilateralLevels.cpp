// The intensity axis of the bilateral grid: how it is sampled, and where a pixel falls on it.
#include <cmath>
#include <cstdint>

#include "filter/BilateralGridStages.h"

namespace morvik {

LevelLayout LayoutFor(bool tripleEma) {
    // The occupied levels run from the offset to offset + Levels + 1. EMA spreads a sample over
    // about 2 levels: 2 levels per sigma, 2 margin levels below and 1 above. Triple EMA spreads it
    // over about 11: 10 levels per sigma, 10 margin levels below and 9 above.
    return tripleEma ? LevelLayout{10.0, 21, 10.0f} : LevelLayout{2.0, 5, 2.0f};
}

double LevelCountFor(const LevelLayout& layout, float rangeSigmaPerSpan) {
    return std::trunc(layout.levelsPerSigma / double(rangeSigmaPerSpan));
}

namespace {

// The integer part of a level coordinate is taken only below this bound (2^30), where it is
// sure to be a 32-bit integer.
constexpr float LevelCoordinateLimit = 1073741824.0f;

struct TPixelLevel {
    std::int32_t k;
    float f;
};

// One pixel of log intensity v. Every finite value of the plane lies within the occupied levels
// by construction; only a NaN falls outside the grid, where it adds nothing and reads nothing.
inline TPixelLevel LevelOf(float v, const TLevelSplit& split) {
    const TPixelLevel outside{-1, 0.0f};
    float t = (v - split.minLog) * split.levelScale;
    t = split.addend + t;
    if (!(t >= 0.0f && t < LevelCoordinateLimit)) return outside;
    const std::int32_t k = std::int32_t(t);
    if (k > split.maxLevel) return outside;
    return {k, t - float(k)};
}

}  // namespace

void SplitLevels(const float* in, std::int32_t count, const TLevelSplit& split, const TLevelRun& out) {
    for (std::int32_t x = 0; x < count; ++x) {
        const TPixelLevel level = LevelOf(in[x], split);
        out.k[x] = level.k;
        out.f[x] = level.f;
        out.g[x] = 1.0f - level.f;
    }
}

void RunLevelSplit(bool avx2, const float* in, std::int32_t count, const TLevelSplit& split, const TLevelRun& out) {
    const std::int32_t done = avx2 ? SplitLevelsAvx2(in, count, split, out) : 0;
    SplitLevels(in + done, count - done, split, {out.k + done, out.f + done, out.g + done});
}

}  // namespace morvik
