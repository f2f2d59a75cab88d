// How the merge row runs over a picture: on the AVX2 path where the processor allows it, row by
// row on any thread, and split into colour ratios and log2 luminance while each row is still in
// the cache.
#pragma once

#include <cstdint>
#include <vector>

#include "hdr/MergeRow.h"

namespace morvik {

// Merges rows of the ranks' pictures (data[k] for rank k, all compact R, G, B of one width) into
// `out` and, with `intensity` given, splits each merged row into colour ratios and log2 luminance
// (ComputeLogIntensityRun) right away. Holds one thread's scratch.
class TRowMerger {
public:
    TRowMerger(const TRankTables& tables, int count, std::int32_t width, float* out, float* intensity);

    // Rows firstRow .. endRow - 1.
    void Merge(const unsigned char* const* data, std::int32_t firstRow, std::int32_t endRow);
    // Row y of the merge from the ranks' samples of that row, rows[k] for rank k, wherever they are.
    void MergeRowOf(const unsigned char* const* rows, std::int32_t y);

private:
    const TRankTables& Tables_;
    int Count_;
    std::int32_t Width_;
    float* Out_;
    float* Intensity_;
    std::vector<const unsigned char*> Rows_;
};

// All `height` rows of the merge, on all threads. Every pixel depends on its own samples only, so
// rows may go to any thread.
void MergeRows(const unsigned char* const* data, int count, const TRankTables& tables, std::int32_t width,
               std::int32_t height, float* out, float* intensity);

}  // namespace morvik
