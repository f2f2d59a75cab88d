// The order of a bracket: each exposure's brightness key, and the ranks it gives, darkest first.
#pragma once

#include <cstdint>
#include <vector>

#include "planes/UniversalBmp.h"

namespace morvik {

// One decoded exposure: R, G, B bytes (compact, row 0 on top) and its brightness sort key,
// the sum over all rows of the row's truncated mean sample value.
struct TSourceHdrBitmap {
    TUniversalBmpBase<unsigned char> Pixels;
    std::int32_t BrightnessSum = 0;
};

// One row's term of the key: the mean of the row's 3 x `width` samples, truncated to an integer.
std::int64_t RowMean(const unsigned char* row, std::int32_t width);

// A sum of row means as a key: the largest 32-bit value where the sum goes beyond it.
std::int32_t SaturatedKey(std::int64_t total);

// The key of a whole picture (0 for a picture without pixels).
std::int32_t BrightnessKey(const TUniversalBmpBase<unsigned char>& pixels);

// The ranks of `count` records by their keys, darkest first: element r is the index of the record
// at rank r.
std::vector<int> RankOrder(const std::int32_t* keys, int count);

// Orders records darkest first (qsort on the brightness key; equal keys in no defined order).
void OrderExposures(TSourceHdrBitmap* records, int count);

}  // namespace morvik
