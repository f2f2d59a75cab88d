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

// The same bitmaps, and into (*greys)[k] the grey planes of picture k's first
// min(greyLevels, levels) levels, full size first, as they were made for the bitmaps (the planes
// GreyOf and HalfSize give), so that later stages need not make them again.
std::vector<std::vector<TThresholdBitmap>> ThresholdPyramids(const TUniversalBmpBase<unsigned char>* const* pictures,
                                                             int count, int levels, int greyLevels,
                                                             std::vector<std::vector<TGreyPlane>>* greys);

}  // namespace morvik
