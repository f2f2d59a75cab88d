// The XOR count of NeighbourhoodDifferences (MedianThresholdBitmap.h) four words at a time with
// AVX2.
#pragma once

#include <cstdint>

namespace morvik {

// Over `count` words of a reference row (refAbove, refTrusted) and the frame's row cut at bit
// `r` (0 .. 63) from its words (word i is the bits from r on of above[i] and above[i + 1], all of
// which lie in the frame's row): the number of bits trusted in both and above in one only, in
// whole groups of four words, added to `differences`. Returns the number of words done; the rest
// are left to the caller. Only where UseAvx2() holds.
std::int32_t RowDifferencesAvx2(const std::uint64_t* refAbove, const std::uint64_t* refTrusted,
                                const std::uint64_t* above, const std::uint64_t* trusted, std::int32_t count, int r,
                                std::int64_t& differences);

}  // namespace morvik
