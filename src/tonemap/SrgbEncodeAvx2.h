// The sRGB codes of SrgbEncode.h eight values at a time with AVX2.
#pragma once

#include <cstdint>

namespace morvik {

struct TSrgbTable;

// The codes of the first values of `values`, in whole groups of eight, from the table's packed
// words (TSrgbTable::Packed, and Next[0] for the first cell), the same codes SrgbCodeOf gives.
// Returns how many it did. Only where UseAvx2() holds.
std::int32_t EncodeSrgbRowAvx2(const TSrgbTable& table, const float* values, std::int32_t count, unsigned char* codes);

// EncodeSrgbBgrRow's bytes for the first pixels of the three planar rows (R, G, B), in whole groups
// of eight, written as B, G, R. Returns how many pixels it did. Only where UseAvx2() holds.
std::int32_t EncodeSrgbBgrRowAvx2(const TSrgbTable& table, const float* const planes[3], std::int32_t width,
                                  unsigned char* bgr);

}  // namespace morvik
