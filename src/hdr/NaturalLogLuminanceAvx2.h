// The log luminance of NaturalLogLuminancePixel.h eight pixels at a time with AVX2.
#pragma once

#include <cstddef>

namespace morvik {

// NaturalLogLuminanceOf of the first pixels of `rgb` (3 x count floats) into `out`, in whole
// groups of eight, with the same bits. Returns the number of pixels done; the rest are left as
// they are. Only where UseAvx2() holds.
std::size_t NaturalLogLuminanceRunAvx2(const float* rgb, float* out, std::size_t count);

}  // namespace morvik
