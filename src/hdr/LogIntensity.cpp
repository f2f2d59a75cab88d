#include "hdr/LogIntensity.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "tonemap/VeryFastPow2.h"

namespace morvik {

namespace {
// Luminance weights of R, G and B.
constexpr double WeightR = 0.299;
constexpr double WeightG = 0.587;
constexpr double WeightB = 0.114;
// Intensity of a pixel without light; merged pictures never produce it (their floor is 0.01).
constexpr float NoLightIntensity = -300.0f;
constexpr double SmallestLuminance = 1e-100;
}  // namespace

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
    const double invLn2 = double(InvLn2);
    for (std::size_t i = 0; i < count; ++i) {
        float* c = rgb + 3 * i;
        const float y = float(WeightR * double(c[0]) + WeightG * double(c[1]) + WeightB * double(c[2]));
        if (y != 0.0f && !std::isnan(y)) {
            const float k = 1.0f / y;
            c[0] = c[0] * k;
            c[1] = c[1] * k;
            c[2] = c[2] * k;
        }
        intensity[i] = double(y) >= SmallestLuminance ? float(std::log(double(y)) * invLn2) : NoLightIntensity;
    }
}

}  // namespace morvik
