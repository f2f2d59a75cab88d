// Pow2 of a block of exponents, eight at a time with AVX2.
#pragma once

#include <cstddef>

namespace morvik {

// v[j] = Pow2(v[j]) for j < m, with the bits of the scalar lookup for every float, NaN included
// (a test checks all 2^32 of them).
void Pow2BlockAvx2(float* v, std::size_t m);

// The largest relative distance between the estimate of the table power without the table read
// (Pow2EstimateOfIndexAvx2 in Pow2Avx2.h) and the table's entry, over all its indices: 3.5 x 2^-24.
constexpr double Pow2EstimateError = 3.5 * 0x1p-24;

// out[f] = that estimate for each index f = 0 .. 65535 with whole part 0 (for the test that checks
// Pow2EstimateError). Only where UseAvx2() and ProcessorHasFma() hold.
void Pow2EstimatesOfTableAvx2(float* out);

}  // namespace morvik
