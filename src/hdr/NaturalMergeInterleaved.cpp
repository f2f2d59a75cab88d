// The natural merge of a bracket held in its radiance plane's rows (InterleavedBracket.h): each
// row merged over its samples with its log luminance by NaturalMergeWholeRow (NaturalMergeRow.h),
// the samples that the merge would overwrite before reading them copied aside first.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "hdr/InterleavedBracket.h"
#include "hdr/NaturalMerge.h"
#include "hdr/NaturalMergeRow.h"

namespace morvik {

void NaturalMergeInterleaved(const TSourceHdrBitmap* ranks, int count, const std::vector<double>& exposures,
                             const TResponseCurve& response, TUniversalBmpBase<float>& radiance,
                             TUniversalBmpBase<float>* logLuminance) {
    if (ranks == nullptr || count < 1 || count > InterleavedMostFrames || int(exposures.size()) != count ||
        radiance.Channels != 3 || !radiance.IsCompact())
        throw std::invalid_argument("an interleaved merge needs one to four frames in a compact radiance plane");
    const std::int32_t width = radiance.Width, height = radiance.Height;
    const TNaturalMergeTables tables = NaturalMergeTablesFor(exposures, response);
    if (logLuminance != nullptr) logLuminance->Allocate(width, height, 1, 0, 0);
    float* logs = logLuminance != nullptr ? logLuminance->Data : nullptr;
    const std::size_t rowSamples = std::size_t(width) * 3;
    // Rank k's samples of pixels [0, inPlace[k]) are read where they lie: the merge writes pixel x
    // over bytes [12 x, 12 x + 12) of the row, in steps of at most eight pixels from the start of
    // a run, each step reading its samples before it writes, so a sample at byte o + 3 p of the
    // row (o its frame's start) survives until it is read when 9 p <= o - 96 (then the first
    // output pixel over it lies eight or more pixels to the right). The rest are copied aside.
    // The bounds fall on multiples of eight pixels and cut the row into runs merged one by one.
    std::vector<std::int32_t> inPlace(static_cast<std::size_t>(count), 0), cuts{0, width};
    const unsigned char* const plane = reinterpret_cast<const unsigned char*>(radiance.Data);
    for (int k = 0; k < count; ++k) {
        const TUniversalBmpBase<unsigned char>& view = ranks[k].Pixels;
        const std::ptrdiff_t offset = view.Data - plane;
        const std::ptrdiff_t rowBytes = std::ptrdiff_t(radiance.RowStride);
        if (view.RowStride != radiance.RowStride || offset < 96 || offset + std::ptrdiff_t(rowSamples) > rowBytes) continue;
        inPlace[std::size_t(k)] = std::min<std::int32_t>(width, std::int32_t((offset - 96) / 9) / 8 * 8);
        cuts.push_back(inPlace[std::size_t(k)]);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
#pragma omp parallel
    {
        std::vector<unsigned char> samples(rowSamples * std::size_t(count));
        std::vector<const unsigned char*> rows(static_cast<std::size_t>(count));
#pragma omp for schedule(dynamic, 8)
        for (std::int32_t y = 0; y < height; ++y) {
            // What the merge would overwrite goes aside first, at the same place in its copy.
            for (int k = 0; k < count; ++k) {
                const std::size_t from = std::size_t(inPlace[std::size_t(k)]) * 3;
                std::memcpy(samples.data() + rowSamples * std::size_t(k) + from, ranks[k].Pixels.Row(y) + from,
                            rowSamples - from);
            }
            float* out = radiance.Row(y);
            float* rowLogs = logs != nullptr ? logs + std::size_t(y) * std::size_t(width) : nullptr;
            for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
                const std::int32_t first = cuts[c], end = cuts[c + 1];
                for (int k = 0; k < count; ++k) {
                    const unsigned char* source = first < inPlace[std::size_t(k)] ? ranks[k].Pixels.Row(y)
                                                                                  : samples.data() + rowSamples * std::size_t(k);
                    rows[std::size_t(k)] = source + std::size_t(first) * 3;
                }
                NaturalMergeWholeRow(rows.data(), count, tables, end - first, out + std::size_t(first) * 3,
                                     rowLogs != nullptr ? rowLogs + first : nullptr);
            }
        }
    }
}

}  // namespace morvik
