// The tone-mapping operator: base/detail split of the log luminance, colour restored from the
// per-pixel ratios, dark/bright colour balance, normalisation into [0, outputScale].
#pragma once

#include "filter/BilateralFilteredIntensity.h"
#include "planes/UniversalBmp.h"

namespace morvik {

// Reads Gamma, the eight colour factors, Strength and Filtered of `object`; `logPlane` is the
// log-intensity plane of Filtered's size. `colourPlane` holds the colour ratios on entry and the
// tone-mapped colour on return (a colour plane of another size or layout is first re-allocated
// as a compact W x H x 3 plane). Raises "Floating point division by zero" (before writing the
// normalised values) when the darkest and brightest output values coincide, and
// std::invalid_argument when logPlane and Filtered are not compact one-channel planes of one
// size. An empty Filtered plane maps nothing.
void ToneMap(const BilateralFilteredIntensity& object, const TUniversalBmpBase<float>& logPlane,
             TUniversalBmpBase<float>& colourPlane, float outputScale, bool colourCorrect);

// Mantiuk's saturation exponent for a given strength: (1 + k1) ck / (1 + k1 ck), ck = (1 - strength)^0.8552.
float MantiukSaturationExponent(float strength);

}  // namespace morvik
