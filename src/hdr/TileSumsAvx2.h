// TileSums (TileShifts.h), the sums of the tile correlation over one tile of AlignTileSide x AlignTileSide
// with AVX2, a row of 32 values in one register: of the frame's values v their sum, the sum of
// their squares and how many are clipped (v <= 2 or v >= 253), and the sum of the products with
// the reference's values a. Integers, so the same as the plain loop. Only where UseAvx2() holds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvik {

struct TTileSums {
    std::int64_t Sum = 0, Squares = 0, Clipped = 0, Cross = 0;
};

// Rows of 32 values, `reference` and `frame` strides apart (in values).
TTileSums TileSumsAvx2(const std::uint8_t* reference, std::size_t referenceStride, const std::uint8_t* frame,
                       std::size_t frameStride);

}  // namespace morvik
