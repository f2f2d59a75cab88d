// The natural look's tone map of one pixel, stated plainly (the formulas are those of
// NaturalToneMap.h). This is the code that runs where the processor has no AVX2 or the vector
// paths are switched off; NaturalRenderAvx2.cpp gives the same bits eight pixels at a time.
//
// With L the pixel's log2 luminance, B its base, C its radiance per channel and the render's
// constants (NaturalRenderRow.h):
//   D    = L - B                                      the detail
//   g    = 1 + Raise / (1 + (D InvRange)^2)           the detail gain
//   O    = k (c (B - BaseHigh) + g D) + Exposure      display EV, white at 0
//   Y    = Rec. 709 luminance of C
//   w    = clamp((B - BaseLow) / (BaseHigh - BaseLow), 0, 1),  v = 1 - w
//   e    = SatDark v + SatBright w                    the saturation exponent (k s)
//   out  = 2^(O + e log2(C / Y)) (BalanceDark v + BalanceBright w)   per channel
// A pixel without light divides by the smallest normal float instead of 0, and a channel without
// light takes the ratio of the smallest normal float, so no light either. Every step is a float
// operation, in this order, with no fused multiply-add; 2^x and log2 are the polynomials of
// core/PolynomialLog2.h.
#pragma once

#include <algorithm>
#include <limits>

#include "core/PolynomialLog2.h"
#include "core/Rec709.h"
#include "tonemap/NaturalRenderRow.h"

namespace morvik {

// Internal linkage: an out-of-line copy compiled elsewhere must never stand in for these.
namespace {

inline TNaturalDetail DetailOf(const TNaturalLook& look) {
    return {look.DetailGain - 1.0f, look.DetailRange > 0.0f ? look.Contrast / look.DetailRange : 0.0f};
}

// O before the exposure: k (c (B - BaseHigh) + g(D) D).
inline float Toned(const TNaturalScan& scan, float contrast, const TNaturalDetail& detail, float l, float b) {
    const float d = l - b;
    const float x = d * detail.InvRange;
    const float gain = 1.0f + detail.Raise / (1.0f + x * x);
    return contrast * (scan.C * (b - scan.BaseHigh) + gain * d);
}

// The exponents O + e log2(C / Y) of the pixel's three channels, and its weights v and w of the
// two ends.
inline void PixelExponents(const TNaturalRowConstants& k, const float* rgb, float l, float b, float* exponent,
                           float& darkness, float& brightness) {
    const TNaturalScan& scan = k.Scan;
    const float least = std::numeric_limits<float>::min();
    const float o = Toned(scan, k.Contrast, k.Detail, l, b) + scan.Exposure;
    const float inverse = 1.0f / std::max(Rec709Luminance(rgb), least);
    brightness = std::min(std::max((b - scan.BaseLow) * scan.InvBaseRange, 0.0f), 1.0f);
    darkness = 1.0f - brightness;
    const float saturation = k.SatDark * darkness + k.SatBright * brightness;
    for (int c = 0; c < 3; ++c) {
        const float ratio = std::max(rgb[c] * inverse, least);
        exponent[c] = o + saturation * PolyLog2(ratio);
    }
}

// The display-linear R, G, B of the pixel of radiance `rgb`, log luminance `l` and base `b`.
inline void DisplayPixel(const TNaturalRowConstants& k, const float* rgb, float l, float b, float* out) {
    float exponent[3], darkness, brightness;
    PixelExponents(k, rgb, l, b, exponent, darkness, brightness);
    for (int c = 0; c < 3; ++c) {
        const float balance = k.BalanceDark[c] * darkness + k.BalanceBright[c] * brightness;
        out[c] = PolyExp2(exponent[c]) * balance;
    }
}

}  // namespace

}  // namespace morvik
