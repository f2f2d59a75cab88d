// OpenEXR's RLE compression of a line with AVX2 (and F16C for the halves): the same bytes as the
// plain form in ExrRle.h.
#pragma once

#include <cstdint>

namespace morvik {

// ExrLineHalfBytes of the first pixels of a line of compact pixels (R, G, B floats side by side),
// in whole groups of sixteen, into the places the plain form puts them (`width` is the whole
// line's). Returns how many pixels it did. Only where UseAvx2() holds and the processor has F16C.
std::int32_t ExrLineHalfBytesAvx2(const float* rgb, std::int32_t width, unsigned char* bytes);

// ExrByteDifferences of bytes 1 ... of `count`, in whole groups of 32; returns the place up to
// which it did them (differences[0] is left to the caller). Only where UseAvx2() holds.
std::int32_t ExrByteDifferencesAvx2(const unsigned char* bytes, std::int32_t count, unsigned char* differences);

// PutExrRunLengths, the same bytes. Only where UseAvx2() holds.
unsigned char* PutExrRunLengthsAvx2(const unsigned char* bytes, std::int32_t count, unsigned char* out);

}  // namespace morvik
