// Pow2 of a block of exponents, eight at a time with AVX2.
#pragma once

#include <cstddef>

namespace morvik {

// v[j] = Pow2(v[j]) for j < m, with the bits of the scalar lookup for every float, NaN included
// (a test checks all 2^32 of them).
void Pow2BlockAvx2(float* v, std::size_t m);

}  // namespace morvik
