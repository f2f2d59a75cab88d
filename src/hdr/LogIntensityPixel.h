// The split of one pixel's radiance R, G, B into its log intensity and colour ratios:
//   Y = 0.299 R + 0.587 G + 0.114 B    the luminance (core/Luminance.h)
//   K = (R, G, B) x (1 / Y)             the colour ratios; a pixel whose Y is 0 or NaN keeps its colour
//   I = log2 Y = ln Y x InvLn2          the log intensity, NoLightIntensity where Y is not positive
// Y, 1 / Y and each K are floats; Y and I are formed in double and rounded once. This is the code
// that runs where the processor has no AVX2 or the vector paths are switched off;
// LogIntensityAvx2.cpp gives the same bits four pixels at a time.
#pragma once

#include <cmath>

#include "core/Luminance.h"

namespace morvik {

// Internal linkage: LogIntensityAvx2.cpp, compiled for AVX2, includes this header too, and an
// out-of-line copy compiled there must never stand in for the plain file's own.
namespace {

// The log intensity of a pixel without light; merged pictures never produce it (their floor is 0.01).
constexpr float NoLightIntensity = -300.0f;
// Every positive float passes this floor; 0, negative values and NaN do not.
constexpr double SmallestLuminance = 1e-100;

inline float LogIntensityOf(float Y) {
    return double(Y) >= SmallestLuminance ? float(std::log(double(Y)) * double(InvLn2)) : NoLightIntensity;
}

// rgb (three floats) becomes the colour ratios; returns the log intensity.
inline float SplitPixel(float* rgb) {
    const float Y = LuminanceOf(rgb[0], rgb[1], rgb[2]);
    if (Y != 0.0f && !std::isnan(Y)) {
        const float k = 1.0f / Y;
        rgb[0] = rgb[0] * k;
        rgb[1] = rgb[1] * k;
        rgb[2] = rgb[2] * k;
    }
    return LogIntensityOf(Y);
}

}  // namespace

}  // namespace morvik
