// The split of LogIntensityPixel.h eight pixels at a time with AVX2.
#pragma once

#include <cstddef>

namespace morvik {

// SplitPixel of the first pixels of rgb (3 x count floats) into intensity, in whole groups of
// eight, with the same bits. Returns the number of pixels done; the rest are left as they are.
// Only where UseAvx2() holds.
std::size_t ComputeLogIntensityRunAvx2(float* rgb, float* intensity, std::size_t count);

}  // namespace morvik
