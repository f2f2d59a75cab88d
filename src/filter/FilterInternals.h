// Pieces shared by the files of the filter library; not part of its interface.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvik {

// Smallest and largest value of `count` floats, scanned as one pass from the first value on:
// a value replaces the running maximum when greater and the running minimum when smaller.
// An empty buffer gives 0 and 0.
void ScanLogRange(const float* values, std::size_t count, float& minLog, float& maxLog);

}  // namespace morvik
