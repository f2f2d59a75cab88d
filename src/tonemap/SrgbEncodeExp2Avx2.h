// The sRGB codes of 2^z of SrgbEncodeExp2.h eight values at a time with AVX2.
#pragma once

#include <cstdint>

namespace morvik {

struct TSrgbExp2Table;

// The codes of the first values of `z`, in whole groups of eight, from the table's packed words:
// the codes SrgbCodeOf(PolyExp2(z)) gives. Returns how many it did. Only where UseAvx2() holds.
std::int32_t EncodeSrgbExp2RowAvx2(const TSrgbExp2Table& table, const float* z, std::int32_t count, unsigned char* codes);

}  // namespace morvik
