// The median-threshold bitmaps (MedianThresholdBitmap.h) of every level of the pyramids of the
// pictures of one bracket, full size first: each picture's grey, halved level by level.
#pragma once

#include <vector>

#include "hdr/MedianThresholdBitmap.h"
#include "planes/UniversalBmp.h"

namespace morvik {

// `levels` bitmaps (at least 1) of each of `count` R, G, B pictures: level 0 from
// GreyOf(picture), level k from HalfSize of level k - 1, each MedianThresholdBitmap of its grey.
// Where UseAvx2() holds and the pictures are of one size with their pixels three bytes apart, the
// same bitmaps are made in fewer passes on the row kernels of ThresholdPyramidAvx2.h.
std::vector<std::vector<TThresholdBitmap>> ThresholdPyramids(const TUniversalBmpBase<unsigned char>* const* pictures,
                                                             int count, int levels);

}  // namespace morvik
