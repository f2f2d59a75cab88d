// The split of radiance into log intensity and colour ratios over a plane: runs of pixels, each
// pixel by SplitPixel (LogIntensityPixel.h) or, where UseAvx2() holds, four at a time by
// ComputeLogIntensityRunAvx2.
#include "hdr/LogIntensity.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "core/CpuFeatures.h"
#include "hdr/LogIntensityAvx2.h"
#include "hdr/LogIntensityPixel.h"

namespace morvik {

void ComputeLogIntensity(TUniversalBmpBase<float>& colour, TUniversalBmpBase<float>& intensity) {
    if (colour.Channels != 3 || !colour.IsCompact() || intensity.Channels != 1 || !intensity.IsCompact() ||
        intensity.Width != colour.Width || intensity.Height != colour.Height)
        throw std::invalid_argument("log intensity needs a compact colour plane and a compact "
                                    "1-channel plane of the same size");
    const std::size_t pixels = std::size_t(colour.Width) * std::size_t(colour.Height);
    // Each pixel is computed from its own values only, so any split between threads is exact.
    constexpr std::size_t Run = 4096;
    const std::ptrdiff_t runs = std::ptrdiff_t((pixels + Run - 1) / Run);
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t r = 0; r < runs; ++r) {
        const std::size_t first = std::size_t(r) * Run;
        ComputeLogIntensityRun(colour.Data + 3 * first, intensity.Data + first, std::min(Run, pixels - first));
    }
}

void ComputeLogIntensityRun(float* rgb, float* intensity, std::size_t count) {
    const std::size_t done = UseAvx2() ? ComputeLogIntensityRunAvx2(rgb, intensity, count) : 0;
    for (std::size_t i = done; i < count; ++i) intensity[i] = SplitPixel(rgb + 3 * i);
}

}  // namespace morvik
