// Rec. 709 luminance, the weights of the sRGB primaries: the luminance of the natural look, whose
// pictures are encoded for sRGB displays. (The specified look keeps its own weights, Luminance.h.)
// Rec709Avx2.h forms it for four pixels at a time with the same double operations.
#pragma once

namespace morvik {

constexpr double NaturalLumR = 0.2126, NaturalLumG = 0.7152, NaturalLumB = 0.0722;

// Internal linkage: files compiled for AVX2 include this header too, and an out-of-line copy
// compiled there must never stand in for the plain files' own.
namespace {

// Y = 0.2126 R + 0.7152 G + 0.0722 B of one pixel: the weighted sum in double, rounded to float.
inline float Rec709Luminance(const float* rgb) {
    return float(NaturalLumR * double(rgb[0]) + NaturalLumG * double(rgb[1]) + NaturalLumB * double(rgb[2]));
}

}  // namespace

}  // namespace morvik
