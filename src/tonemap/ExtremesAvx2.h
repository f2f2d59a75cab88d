// The extremes of Extremes.h with AVX2 min and max, where they are sure to be the scan's.
#pragma once

#include <cstddef>

#include "tonemap/Extremes.h"

namespace morvik {

// The extreme that KeepLowerOf (KeepHigherOf) finds in v[0 .. n) from +inf (-inf), found with
// AVX2 min (max) over eight lanes, when it is sure to be the same: the extreme of values without
// NaN is one value whatever the order, except for a zero, whose sign only the scan in order
// settles. Return false, deciding nothing, for a NaN, a zero or fewer than eight values. Where
// they decide, KeepLower (KeepHigher) of their extreme leaves what the scan over v would leave,
// whatever the running extreme before it, NaN included.
bool LowestOfAvx2(const float* v, std::size_t n, float& lowest);
bool HighestOfAvx2(const float* v, std::size_t n, float& highest);

// The extremes of the values R[j], G[j], B[j] for j < m, from those of each channel: the highest,
// and the lowest too with `withLowest` (otherwise ex.lowest is left as it is). The scan in storage
// order (R, G, B of each pixel in turn) finds the same values where the channels decide them.
// Returns false, deciding nothing, where LowestOfAvx2 or HighestOfAvx2 of a channel does.
bool ChannelExtremesAvx2(const float* R, const float* G, const float* B, std::size_t m, bool withLowest,
                         Extremes& ex);

}  // namespace morvik
