/*
 * Lines the pictures up by brightness without copying their pixels, finds the ghost masks on them,
 * then merges with those masks, so a rank means the same picture in both steps.
 */
#include "hdr/GhostMerge.h"

#include <chrono>

#include "hdr/GhostMask.h"
#include "hdr/WeightedMerge.h"

namespace morvik {

void GhostMergeRows(const TSourceHdrBitmap* records, const std::vector<int>& order, const TRankTables& tables,
                    float* out, float* intensity, TGhostReport& report) {
    const auto start = std::chrono::steady_clock::now();
    const int count = int(order.size());
    // Views of the pictures in rank order, darkest first.
    std::vector<TSourceHdrBitmap> ranks(static_cast<std::size_t>(count));
    std::vector<const unsigned char*> data(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        // `order` maps a rank to a list index: with {2, 0, 1}, rank 0 is records[2].
        const TSourceHdrBitmap& record = records[order[std::size_t(k)]];
        ranks[std::size_t(k)].Pixels.ViewOf(record.Pixels);
        ranks[std::size_t(k)].BrightnessSum = record.BrightnessSum;
        data[std::size_t(k)] = record.Pixels.Data;
    }
    // Comes before any output is written: if it throws, `out`, `intensity` and `report` keep their
    // contents.
    const TGhostWeights weights = FindGhosts(ranks.data(), count);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    MergeRowsWeighted(data.data(), count, tables, weights.Width(), weights.Height(), weights, out, intensity);
    // Set last, so a merge that throws leaves `report` unchanged.
    report = GhostReportOf(weights, seconds);
}

}  // namespace morvik
