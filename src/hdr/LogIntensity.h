// Splitting radiance into log2 luminance and per-pixel colour ratios.
#pragma once

#include <cstddef>

#include "planes/UniversalBmp.h"

namespace morvik {

// For every pixel of the compact 3-channel `colour` plane: Y = 0.299 R + 0.587 G + 0.114 B;
// the colour becomes (R, G, B) / Y and `intensity` (1 channel, compact, same size, allocated
// by the caller) gets log2 Y, or -300 where Y is not positive.
void ComputeLogIntensity(TUniversalBmpBase<float>& colour, TUniversalBmpBase<float>& intensity);

// The same for `count` pixels: rgb (3 x count floats) becomes the colour ratios and
// intensity[0 .. count - 1] the log2 luminance.
void ComputeLogIntensityRun(float* rgb, float* intensity, std::size_t count);

}  // namespace morvik
