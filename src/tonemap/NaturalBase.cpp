// The natural look's base layer: the bilateral grid, or the exact filter, on log luminance at the
// look's two sigmas.
#include <chrono>

#include "tonemap/NaturalToneMap.h"

namespace morvik {

namespace {

// The filter's fields for a bilateral filter of the look's sigmas, the spatial one scaled by
// `spatial` and the range one by `range`.
void SetSigmas(const TNaturalLook& look, float spatial, float range, BilateralFilteredIntensity& filter) {
    filter.RadiusFraction = look.SpatialSigma * spatial;
    filter.RadiusOffset = 0;
    filter.IntensRadiusPerSpan = 0.0f;
    // The range sigma is one of the look's EV: in the radiance's EV it is RangeSigma / Contrast.
    filter.IntensRadius = look.RangeSigma / look.Contrast * range;
}

// The grid's kernels are not Gaussians of the sigmas it is given. Spatially a pixel is spread by
// its cell (a box of side r), the three-tap pass (0.58 cells squared) and the bilinear read-back
// (a tent of one cell): a deviation of about 0.91 r, so the grid is given a sigma 1.1 times the
// look's. Along the intensity axis EMA spreads a sample over about 1.03 range sigmas and Triple
// EMA over about 1.12, so Triple EMA is given 0.92 of the look's range sigma. (Measured against
// the exact filter on the shared brackets: 1.1 and 0.92 raised the PSNR of Triple EMA from
// 45.4 to 48.2 dB on a half-size oldhouse, 0.92 took EMA from 43.6 down to 42.8, 1.0 keeps it.)
constexpr float GridSpatialMatch = 1.1f;
constexpr float TripleEmaRangeMatch = 0.92f;
constexpr float EmaRangeMatch = 1.0f;

}  // namespace

double NaturalBase(const TNaturalLook& look, const TUniversalBmpBase<float>& logLuminance,
                   BilateralFilteredIntensity& filter, const TLogRange* measured) {
    const auto start = std::chrono::steady_clock::now();
    SetSigmas(look, GridSpatialMatch, look.TripleEma ? TripleEmaRangeMatch : EmaRangeMatch, filter);
    filter.BuildGrid(logLuminance, look.TripleEma, measured);
    filter.SliceGrid(logLuminance, look.Lanczos);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void NaturalExactBase(const TNaturalLook& look, const TUniversalBmpBase<float>& logLuminance,
                      BilateralFilteredIntensity& filter) {
    SetSigmas(look, 1.0f, 1.0f, filter);
    filter.ExactBilateral(logLuminance);
}

}  // namespace morvik
