// The Radiance picture's pixels and run-length code with AVX2, and the limits of the code that
// the plain form and this one share.
#pragma once

#include <cstdint>

namespace morvik {

// A run is at most 127 equal bytes (count byte 128 + n), a literal stretch at most 128 bytes
// (count byte n).
constexpr int LongestRgbeRun = 127;
constexpr int LongestRgbeLiteral = 128;
// Equal bytes are coded as a run from four on: a run of three costs two bytes instead of three,
// but cuts the literal stretch around it in two, which costs a third count byte.
constexpr int ShortestRgbeRun = 4;

// The R, G, B and E bytes of the first pixels of a row of R, G, B floats side by side (`rgb`), in
// whole groups of eight, the same bytes RgbeOf gives, into four rows of `width` bytes one after
// the other at `rows` (R, then G, B, E). Returns how many pixels it did. Only where UseAvx2()
// holds.
std::int32_t RgbeComponentRowsAvx2(const float* rgb, std::int32_t width, unsigned char* rows);

// The run-length code of the `count` bytes at `bytes`, the same bytes the plain coder writes;
// returns the end of what it wrote. Only where UseAvx2() holds.
unsigned char* PutRgbeComponentAvx2(const unsigned char* bytes, std::int32_t count, unsigned char* out);

}  // namespace morvik
