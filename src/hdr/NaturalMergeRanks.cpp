// The natural merge of a whole bracket: row after row by NaturalMergeRow (or its AVX2 form where
// UseAvx2() holds), the log luminance of each merged row taken while the row is in the cache.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/CpuFeatures.h"
#include "hdr/NaturalMerge.h"
#include "hdr/NaturalMergeRow.h"
#include "hdr/NaturalRanks.h"

namespace morvik {

void NaturalMergeRanks(const TSourceHdrBitmap* ranks, int count, const std::vector<double>& exposures,
                       const TResponseCurve& response, TUniversalBmpBase<float>& radiance,
                       TUniversalBmpBase<float>* logLuminance) {
    CheckNaturalRanks(ranks, count, exposures);
    const std::int32_t width = ranks[0].Pixels.Width, height = ranks[0].Pixels.Height;
    const TNaturalMergeTables tables = NaturalMergeTablesFor(exposures, response);
    radiance.Allocate(width, height, 3, 0, 0);
    if (logLuminance != nullptr) logLuminance->Allocate(width, height, 1, 0, 0);
    float* logs = logLuminance != nullptr ? logLuminance->Data : nullptr;
    const std::size_t rowSamples = std::size_t(width) * 3;
#pragma omp parallel
    {
        std::vector<const unsigned char*> rows(static_cast<std::size_t>(count));
#pragma omp for schedule(dynamic, 8)
        for (std::int32_t y = 0; y < height; ++y) {
            for (int k = 0; k < count; ++k) rows[std::size_t(k)] = ranks[k].Pixels.Data + std::size_t(y) * rowSamples;
            float* out = radiance.Data + std::size_t(y) * rowSamples;
            const std::int32_t done =
                UseAvx2() ? NaturalMergeRowAvx2(rows.data(), count, tables.Radiance.data(), tables.Weight, width, out) : 0;
            NaturalMergeRow(rows.data(), count, tables, done, width, out);
            if (logs == nullptr) continue;
            NaturalLogLuminanceRun(out, logs + std::size_t(y) * std::size_t(width), std::size_t(width));
        }
    }
}

}  // namespace morvik
