// The specified load's merge with ghost removal: the masks found on the decoded frames in their
// brightness order, then the merge with them (WeightedMerge.h).
#pragma once

#include <vector>

#include "hdr/ExposureOrder.h"
#include "hdr/GhostReport.h"
#include "hdr/MergeRow.h"

namespace morvik {

// `records` in list order, `order` their ranks (RankOrder), all compact R, G, B of one size:
// finds the masks (FindGhosts), merges with `tables` into `out` (and `intensity`, when given, as
// MergeRows) and says what it found in `report`.
void GhostMergeRows(const TSourceHdrBitmap* records, const std::vector<int>& order, const TRankTables& tables,
                    float* out, float* intensity, TGhostReport& report);

}  // namespace morvik
