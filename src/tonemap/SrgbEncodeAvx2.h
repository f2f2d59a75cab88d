// The sRGB codes of SrgbEncode.h eight values at a time with AVX2.
#pragma once

#include <cstdint>

namespace morvik {

// The codes of the first values of `values`, in whole groups of eight, from the table's arrays
// (`code32`: TSrgbTable::Code32, `next`: ::Next), the same codes SrgbCodeOf gives. Returns how many
// it did. Only where UseAvx2() holds.
std::int32_t EncodeSrgbRowAvx2(const std::int32_t* code32, const float* next, const float* values, std::int32_t count,
                               unsigned char* codes);

}  // namespace morvik
