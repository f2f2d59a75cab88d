// Decoding the exposures and merging them at once: rows are merged as soon as every picture has
// delivered them, while the rest is still being decoded.
#pragma once

#include <cstdint>
#include <vector>

#include "hdr/ExposureHeaders.h"
#include "hdr/ExposureOrder.h"
#include "hdr/MergeRow.h"

namespace morvik {

// Decodes the files that passed their header checks (all of them: headers.AllUsable()) and merges
// them in the order of their brightness keys into `out` (compact R, G, B of the files' size,
// allocated by the caller) and, with `intensity` given, splits the merge into colour ratios and
// log2 luminance there. The planes are bit for bit those of decoding every file, ordering them
// and merging them, on any number of threads. Returns the result of the load or raises its error
// as ReportLoad does; the planes are then undefined. With `ranks` given, a successful merge leaves
// there the files in the order they were merged, darkest first (RankOrder of the keys).
// The files go through rings of rows first (MergeInRings), so that no decoded picture is held
// whole; only when that fails are they decoded into whole pictures, which decides the error.
std::int32_t DecodeAndMerge(THeaders& headers, const TRankTables& tables, float* out, float* intensity,
                            std::vector<int>* ranks = nullptr);

// The same decoding without the merge: the files (all usable) decoded, in bands where the
// threads allow, into records[i] with their brightness keys, exactly what DecodeAll gives.
// Returns the result of the load or raises its error as ReportLoad does.
std::int32_t DecodeInBands(THeaders& headers, TSourceHdrBitmap* records);

}  // namespace morvik
