// Pieces shared by the files of the filter library; not part of its interface.
#pragma once

#include <cstddef>

namespace morvik {

// The scan of LogRange.cpp over one chunk of `count` floats in AVX2 instructions: the smallest and
// largest value, each running value starting at `first` and replaced only by a strictly smaller
// (larger) one, bit for bit as the plain scan finds them (which of +0 and -0 included).
void ScanChunkAvx2(const float* values, std::size_t count, float first, float& minLog, float& maxLog);

}  // namespace morvik
