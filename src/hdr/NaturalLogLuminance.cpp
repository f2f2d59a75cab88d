// The natural look's log luminance over runs and planes: each pixel by NaturalLogLuminanceOf
// (NaturalLogLuminancePixel.h) or, where UseAvx2() holds, eight at a time by
// NaturalLogLuminanceRunAvx2.
#include <cstdint>
#include <stdexcept>

#include "core/CpuFeatures.h"
#include "hdr/NaturalLogLuminanceAvx2.h"
#include "hdr/NaturalLogLuminancePixel.h"
#include "hdr/NaturalMerge.h"

namespace morvik {

void NaturalLogLuminanceRun(const float* rgb, float* out, std::size_t count) {
    std::size_t i = UseAvx2() ? NaturalLogLuminanceRunAvx2(rgb, out, count) : 0;
    for (; i < count; ++i) out[i] = NaturalLogLuminanceOf(rgb + 3 * i);
}

void NaturalLogLuminance(const TUniversalBmpBase<float>& radiance, TUniversalBmpBase<float>& logLuminance) {
    if (radiance.Channels != 3 || !radiance.IsCompact())
        throw std::invalid_argument("log luminance needs a compact 3-channel radiance plane");
    TUniversalBmpBase<float> result;
    result.Allocate(radiance.Width, radiance.Height, 1, 0, 0);
    const std::size_t width = std::size_t(radiance.Width);
    // Each pixel from its own values only: any split between threads gives the same plane.
#pragma omp parallel for schedule(static)
    for (std::int32_t y = 0; y < radiance.Height; ++y)
        NaturalLogLuminanceRun(radiance.Data + 3 * width * std::size_t(y), result.Data + width * std::size_t(y), width);
    logLuminance.TakeOver(result);
}

}  // namespace morvik
