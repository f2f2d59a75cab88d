// The natural merge's tables and its plain row loop.
#include "hdr/NaturalMergeRow.h"

#include "core/CpuFeatures.h"
#include "hdr/NaturalMerge.h"
#include "hdr/NaturalMergePixel.h"

namespace morvik {

// Turns the exposures and the response into lookup tables once per merge, then runs rows of
// samples through them. A whole row goes first to the vector form where the processor has it,
// which reports how many pixels it finished. The plain loop and the log luminance run both resume
// at exactly that pixel, so none is skipped or done twice.
TNaturalMergeTables NaturalMergeTablesFor(const std::vector<double>& exposures, const TResponseCurve& response) {
    TNaturalMergeTables tables;
    tables.Radiance.resize(exposures.size() * 256);
    for (std::size_t k = 0; k < exposures.size(); ++k)
        for (std::size_t v = 0; v < 256; ++v) tables.Radiance[k * 256 + v] = response.Linear[v] / exposures[k];
    for (int v = 0; v < 256; ++v) tables.Weight[v] = HatWeight(v);
    return tables;
}

void NaturalMergeRow(const unsigned char* const* rows, int count, const TNaturalMergeTables& tables,
                     std::int32_t from, std::int32_t to, float* out) {
    for (std::int32_t x = from; x < to; ++x) {
        const std::size_t at = std::size_t(x) * 3;
        MergeNaturalPixel(rows, count, tables, at, out + at);
    }
}

void NaturalMergeWholeRow(const unsigned char* const* rows, int count, const TNaturalMergeTables& tables,
                          std::int32_t width, float* out, float* logs) {
    // For a width of 14, AVX2 finishes 8 pixels with logs or 12 without, leaving 6 or 2.
    const std::int32_t done = UseAvx2() ? NaturalMergeRowAvx2(rows, count, tables.Radiance.data(), width, out, logs) : 0;
    NaturalMergeRow(rows, count, tables, done, width, out);
    if (logs != nullptr) NaturalLogLuminanceRun(out + std::size_t(done) * 3, logs + done, std::size_t(width - done));
}

}  // namespace morvik
