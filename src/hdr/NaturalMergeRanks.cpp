// The natural merge of a whole bracket: row after row, with its log luminance, by
// NaturalMergeWholeRow (NaturalMergeRow.h).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/HugePages.h"
#include "hdr/NaturalMerge.h"
#include "hdr/NaturalMergeRow.h"
#include "hdr/NaturalRanks.h"

namespace morvik {

namespace {

// The merge; with `release`, the ranks' pixel memory is given back as the merge passes it: the
// rows go in blocks of a few megabytes of each picture, and after each block the whole huge
// pages of the ranks' rows above its end.
void MergeRanks(const TSourceHdrBitmap* ranks, int count, const std::vector<double>& exposures,
                const TResponseCurve& response, TUniversalBmpBase<float>& radiance,
                TUniversalBmpBase<float>* logLuminance, bool release) {
    CheckNaturalRanks(ranks, count, exposures);
    const std::int32_t width = ranks[0].Pixels.Width, height = ranks[0].Pixels.Height;
    const TNaturalMergeTables tables = NaturalMergeTablesFor(exposures, response);
    radiance.Allocate(width, height, 3, 0, 0);
    if (logLuminance != nullptr) logLuminance->Allocate(width, height, 1, 0, 0);
    float* logs = logLuminance != nullptr ? logLuminance->Data : nullptr;
    const std::size_t rowSamples = std::size_t(width) * 3;
    constexpr std::size_t BlockBytes = std::size_t(8) << 20;
    const std::int32_t blockRows =
        release ? std::int32_t(std::max<std::size_t>(16, BlockBytes / std::max<std::size_t>(rowSamples, 1))) : height;
#pragma omp parallel
    {
        std::vector<const unsigned char*> rows(static_cast<std::size_t>(count));
        for (std::int32_t first = 0; first < height; first += blockRows) {
            const std::int32_t end = std::min(height, first + std::max(blockRows, 1));
#pragma omp for schedule(dynamic, 8)
            for (std::int32_t y = first; y < end; ++y) {
                for (int k = 0; k < count; ++k)
                    rows[std::size_t(k)] = ranks[k].Pixels.Data + std::size_t(y) * rowSamples;
                NaturalMergeWholeRow(rows.data(), count, tables, width, radiance.Data + std::size_t(y) * rowSamples,
                                     logs != nullptr ? logs + std::size_t(y) * std::size_t(width) : nullptr);
            }
            if (!release) continue;
#pragma omp single nowait
            for (int k = 0; k < count; ++k)
                if (!ranks[k].Pixels.NotOwned) ReleaseWholeHugePages(ranks[k].Pixels.Data, std::size_t(end) * rowSamples);
        }
    }
}

}  // namespace

void NaturalMergeRanks(const TSourceHdrBitmap* ranks, int count, const std::vector<double>& exposures,
                       const TResponseCurve& response, TUniversalBmpBase<float>& radiance,
                       TUniversalBmpBase<float>* logLuminance) {
    MergeRanks(ranks, count, exposures, response, radiance, logLuminance, false);
}

void NaturalMergeRanksConsuming(TSourceHdrBitmap* ranks, int count, const std::vector<double>& exposures,
                                const TResponseCurve& response, TUniversalBmpBase<float>& radiance,
                                TUniversalBmpBase<float>* logLuminance) {
    MergeRanks(ranks, count, exposures, response, radiance, logLuminance, true);
}

}  // namespace morvik
