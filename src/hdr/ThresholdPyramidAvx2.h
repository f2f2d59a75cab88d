// The row kernels of ThresholdPyramid (ThresholdPyramid.h) 32 pixels at a time with AVX2. Each
// does the first pixels (or words) of a row in whole groups, with the bits of the plain
// statements, and returns how many it did; the rest are left to the caller. Only where UseAvx2()
// holds.
#pragma once

#include <cstdint>

namespace morvik {

// out[x] = (54 R + 183 G + 19 B) >> 8 of the R, G, B pixels rgb[3 x .. 3 x + 2].
std::int32_t GreyRowAvx2(const std::uint8_t* rgb, std::uint8_t* out, std::int32_t width);

// out[x] = (top[2 x] + top[2 x + 1] + bottom[2 x] + bottom[2 x + 1] + 2) / 4.
std::int32_t HalfRowAvx2(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* out,
                         std::int32_t halfWidth);

// The packed words of one row of grey (64 pixels each, whole words within `width`): bit x % 64
// of above[x / 64] is grey[x] > median, of trusted[x / 64] |grey[x] - median| > MedianExclusion.
std::int32_t BitsRowAvx2(const std::uint8_t* grey, std::int32_t width, int median, std::uint64_t* above,
                         std::uint64_t* trusted);

}  // namespace morvik
