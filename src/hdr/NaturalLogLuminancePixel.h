// The natural look's log luminance of one pixel, stated plainly:
//   Y = 0.2126 R + 0.7152 G + 0.0722 B    Rec. 709 (core/Rec709.h), in double, rounded to float
//   L = log2 max(Y, the smallest normal float)   by the polynomial of core/PolynomialLog2.h
// so that a pixel without light gets -126 instead of minus infinity. This is the code
// that runs where the processor has no AVX2 or the vector paths are switched off;
// NaturalLogLuminanceAvx2.cpp gives the same bits eight pixels at a time.
#pragma once

#include <algorithm>
#include <limits>

#include "core/PolynomialLog2.h"
#include "core/Rec709.h"

namespace morvik {

// Internal linkage: an out-of-line copy compiled elsewhere must never stand in for this one.
namespace {

inline float NaturalLogLuminanceOf(const float* rgb) {
    return PolyLog2(std::max(Rec709Luminance(rgb), std::numeric_limits<float>::min()));
}

}  // namespace

}  // namespace morvik
