// The natural merge of a bracket held in its radiance plane's rows (InterleavedBracket.h): each
// row's samples copied aside, then merged over them with its log luminance by NaturalMergeWholeRow
// (NaturalMergeRow.h).
#include <cstring>
#include <stdexcept>
#include <vector>

#include "hdr/InterleavedBracket.h"
#include "hdr/NaturalMerge.h"
#include "hdr/NaturalMergeRow.h"

namespace morvik {

// Merges a bracket in place: the frames' bytes and the merged floats share the rows of one plane,
// so the result replaces its own input. The tables are built once and then only read, while each
// thread keeps a buffer for one row of every frame. No row depends on another, so threads may take
// them in any order. Afterwards the views in `ranks` no longer show the frames' samples.
void NaturalMergeInterleaved(const TSourceHdrBitmap* ranks, int count, const std::vector<double>& exposures,
                             const TResponseCurve& response, TUniversalBmpBase<float>& radiance,
                             TUniversalBmpBase<float>* logLuminance) {
    // Three floats take 12 bytes a pixel, which holds the 3-byte pixels of at most four frames.
    if (ranks == nullptr || count < 1 || count > InterleavedMostFrames || int(exposures.size()) != count ||
        radiance.Channels != 3 || !radiance.IsCompact())
        throw std::invalid_argument("an interleaved merge needs one to four frames in a compact radiance plane");
    const std::int32_t width = radiance.Width, height = radiance.Height;
    const TNaturalMergeTables tables = NaturalMergeTablesFor(exposures, response);
    // A log plane that already owns memory of the right shape is kept, so pages touched during
    // decoding are not thrown away.
    if (logLuminance != nullptr && !(logLuminance->Data != nullptr && !logLuminance->NotOwned &&
                                     logLuminance->Width == width && logLuminance->Height == height &&
                                     logLuminance->Channels == 1 && logLuminance->IsCompact()))
        logLuminance->Allocate(width, height, 1, 0, 0);
    float* logs = logLuminance != nullptr ? logLuminance->Data : nullptr;
    const std::size_t rowSamples = std::size_t(width) * 3;
#pragma omp parallel
    {
        std::vector<unsigned char> samples(rowSamples * std::size_t(count));
        std::vector<const unsigned char*> rows(static_cast<std::size_t>(count));
        // Set once per thread: the buffer is refilled for each row but never resized.
        for (int k = 0; k < count; ++k) rows[std::size_t(k)] = samples.data() + rowSamples * std::size_t(k);
#pragma omp for schedule(dynamic, 8)
        for (std::int32_t y = 0; y < height; ++y) {
            // The row's samples go aside first: its merge overwrites them.
            for (int k = 0; k < count; ++k)
                std::memcpy(samples.data() + rowSamples * std::size_t(k), ranks[k].Pixels.Row(y), rowSamples);
            NaturalMergeWholeRow(rows.data(), count, tables, width, radiance.Row(y),
                                 logs != nullptr ? logs + std::size_t(y) * std::size_t(width) : nullptr);
        }
    }
}

}  // namespace morvik
