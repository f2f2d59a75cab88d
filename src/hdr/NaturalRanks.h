// What the natural merge's stages ask of the ranks and their relative exposures.
#pragma once

#include <vector>

#include "hdr/MergeExposures.h"

namespace morvik {

// Raises std::invalid_argument unless `count` ranks are usable as CheckOrderedExposures asks
// (darkest first, all of one size, compact R, G, B) and `exposures` holds one positive, finite
// value per rank.
void CheckNaturalRanks(const TSourceHdrBitmap* ranks, int count, const std::vector<double>& exposures);

}  // namespace morvik
