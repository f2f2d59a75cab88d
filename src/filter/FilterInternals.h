// Pieces shared by the files of the filter library; not part of its interface.
#pragma once

#include <cstddef>

namespace morvik {

// The scan of LogRange.cpp over one chunk of `count` floats in AVX2 instructions: the smallest and
// largest value, each running value starting at `first` and replaced only by a strictly smaller
// (larger) one. Returns false, with nothing written, when the extreme it finds is a zero: which of
// +0 and -0 came first is then left to the plain scan.
bool ScanChunkAvx2(const float* values, std::size_t count, float first, float& minLog, float& maxLog);

}  // namespace morvik
