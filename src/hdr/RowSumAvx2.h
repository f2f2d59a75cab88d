// The sum of a row's samples (ExposureOrder.cpp's RowMean) with AVX2, 32 bytes at a time.
#pragma once

#include <cstdint>

namespace morvik {

// The sum of samples[0 .. done - 1], where `done` is the largest multiple of 32 not above `count`;
// the samples from `done` on are left to the caller. Integers, so the same as the plain sum. Only
// where UseAvx2() holds.
std::int64_t RowSumAvx2(const unsigned char* samples, std::int64_t count, std::int64_t& done);

}  // namespace morvik
