// The splat of the bilateral grid (stage 2): every pixel's weight of 1 shared between the two
// levels around it, and its value weighted alike. Each level of a cell takes its additions in the
// order of the pixels, row by row: the float sums depend on that order.
#include <cstddef>
#include <cstdint>

#include "filter/BilateralGridStages.h"

namespace morvik {

void Splat(const float* in, std::int32_t count, const TLevelRun& run, std::int32_t offset, float* W, float* V) {
    for (std::int32_t x = 0; x < count; ++x) {
        if (run.k[x] < 0) continue;
        const std::int32_t level = run.k[x] + offset;
        const float v = in[x], f = run.f[x], g = run.g[x];
        W[level] = W[level] + g;
        V[level] = V[level] + g * v;
        W[level + 1] = W[level + 1] + f;
        V[level + 1] = V[level + 1] + f * v;
    }
}

void SplatPairs(const float* in, std::int32_t count, const TLevelRun& run, std::int32_t offset, float* pairs) {
    for (std::int32_t x = 0; x < count; ++x) {
        if (run.k[x] < 0) continue;
        float* at = pairs + 2 * std::size_t(run.k[x] + offset);
        const float v = in[x], f = run.f[x], g = run.g[x];
        at[0] = at[0] + g;
        at[1] = at[1] + g * v;
        at[2] = at[2] + f;
        at[3] = at[3] + f * v;
    }
}

void UnpairLevels(const float* pairs, std::int32_t depth, float* W, float* V) {
    for (std::int32_t level = 0; level < depth; ++level) {
        W[level] = pairs[2 * std::size_t(level)];
        V[level] = pairs[2 * std::size_t(level) + 1];
    }
}

}  // namespace morvik
