/*
 * Merges a set of exposures into float colour ratios and, on request, log intensity, from files or
 * from pictures already decoded and ordered. A plain merge of files goes through MergeFiles, which
 * decodes and merges together; asking for alignment or ghost removal goes through MergeWhole,
 * which first holds every picture decoded. Loading problems come back as a nonzero result, while
 * unsuitable pictures handed in directly raise an exception. Both file routes build their planes
 * in temporaries, so a nonzero result leaves the caller's planes as they were.
 */
#include "hdr/MergeExposures.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "hdr/ExposureHeaders.h"
#include "hdr/GhostMerge.h"
#include "hdr/MergeRow.h"
#include "hdr/MergeRows.h"
#include "hdr/ParallelDecode.h"
#include "hdr/StreamedMerge.h"

namespace morvik {

namespace {

// Every picture is compared with the first in size, and the loop starts at 0 so that the first
// also has its channels, layout and data checked. A null data pointer passes only where the width
// or height is 0.
void CheckRanks(const TSourceHdrBitmap* ranks, int count) {
    if (ranks == nullptr || count < 1) throw std::invalid_argument("merging needs at least one exposure");
    const TUniversalBmpBase<unsigned char>& first = ranks[0].Pixels;
    for (int k = 0; k < count; ++k) {
        const TUniversalBmpBase<unsigned char>& p = ranks[k].Pixels;
        if (p.Width != first.Width || p.Height != first.Height || p.Channels != 3 || !p.IsCompact() ||
            (p.Data == nullptr && p.Width != 0 && p.Height != 0))
            throw std::invalid_argument("exposures to merge must be compact R, G, B pictures of one size");
    }
}

// The load, order and merge phases of a list of files; `intensity`, when given, gets the log2
// luminance and `output` the colour ratios. The planes are built in temporaries and handed over
// only when the whole merge succeeded.
std::int32_t MergeFiles(const std::vector<std::string>& names, TUniversalBmpBase<float>& output,
                        TUniversalBmpBase<float>* intensity, float exposureStep, float cameraGamma,
                        std::vector<int>* ranks = nullptr) {
    if (names.empty()) return 1;
    THeaders headers = ReadHeaders(names);
    if (!headers.AllUsable()) {
        // Nothing to merge: the files before the first unusable one are still decoded, since an
        // error in one of them is what a load in list order would have reported.
        std::unique_ptr<TSourceHdrBitmap[]> records(new TSourceHdrBitmap[names.size()]);
        // Only the result code is wanted here; the decoded pictures are dropped with `records`.
        return DecodeAll(headers, records.get());
    }
    const TRankTables tables = RankTablesFor(headers.Usable, exposureStep, cameraGamma);
    TUniversalBmpBase<float> newOutput, newIntensity;
    newOutput.Allocate(headers.Size.Width, headers.Size.Height, 3, 0, 0);
    // The second plane is allocated only when asked for; otherwise a null pointer is passed on in
    // its place.
    if (intensity != nullptr) newIntensity.Allocate(headers.Size.Width, headers.Size.Height, 1, 0, 0);
    // Decoding, ordering and merging at once.
    const std::int32_t result =
        DecodeAndMerge(headers, tables, newOutput.Data, intensity ? newIntensity.Data : nullptr, ranks);
    if (result != 0) return result;
    output.TakeOver(newOutput);
    if (intensity != nullptr) intensity->TakeOver(newIntensity);
    return 0;
}

// Decoding every file whole, aligning and cropping (with `alignment` given), then merging in the
// brightness order, with ghost removal's masks when `ghosts` is given.
std::int32_t MergeWhole(const std::vector<std::string>& names, TUniversalBmpBase<float>& output,
                        TUniversalBmpBase<float>* intensity, float exposureStep, float cameraGamma,
                        std::vector<int>* ranks, TAlignReport* alignment, TGhostReport* ghosts) {
    const int count = int(names.size());
    // At least one record is allocated, but the code below reads records[0] as a loaded picture,
    // so the caller must have turned away an empty list.
    std::unique_ptr<TSourceHdrBitmap[]> records(new TSourceHdrBitmap[std::size_t(std::max(count, 1))]);
    const std::int32_t result = LoadExposuresInBands(names, records.get());
    if (result != 0) return result;
    TAlignReport report;
    // Has to come before the sizes, data pointers and brightness sums are read from the records,
    // since cropping can change the pictures.
    if (alignment != nullptr) report = AlignAndCrop(records.get(), count);
    std::vector<std::int32_t> keys(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) keys[std::size_t(k)] = records[k].BrightnessSum;
    // order[k] is the list position of the exposure at rank k: with order 2, 0, 1 the third file's
    // pixels become data[0].
    const std::vector<int> order = RankOrder(keys.data(), count);
    std::vector<const unsigned char*> data(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) data[std::size_t(k)] = records[order[std::size_t(k)]].Pixels.Data;
    // The first record's size stands for all of them, so the pictures must share one size by this
    // point.
    const std::int32_t width = records[0].Pixels.Width, height = records[0].Pixels.Height;
    const TRankTables tables = RankTablesFor(count, exposureStep, cameraGamma);
    TUniversalBmpBase<float> newOutput, newIntensity;
    newOutput.Allocate(width, height, 3, 0, 0);
    if (intensity != nullptr) newIntensity.Allocate(width, height, 1, 0, 0);
    float* intensityData = intensity ? newIntensity.Data : nullptr;
    TGhostReport ghostReport;
    if (ghosts != nullptr) {
        // Takes the records in list order together with `order`, whereas MergeRows gets pointers
        // already sorted by rank. Sorting the records beforehand would apply the order twice here.
        GhostMergeRows(records.get(), order, tables, newOutput.Data, intensityData, ghostReport);
    } else {
        MergeRows(data.data(), count, tables, width, height, newOutput.Data, intensityData);
    }
    // All results are handed over together at the end, so a failed load leaves the ranks and both
    // reports untouched as well as the planes.
    output.TakeOver(newOutput);
    if (intensity != nullptr) intensity->TakeOver(newIntensity);
    if (ranks != nullptr) *ranks = order;
    if (alignment != nullptr) *alignment = report;
    if (ghosts != nullptr) *ghosts = ghostReport;
    return 0;
}

}  // namespace

// Gives other files the same check that MergeOrderedExposures makes, throwing
// std::invalid_argument on a mismatch.
void CheckOrderedExposures(const TSourceHdrBitmap* ranks, int count) { CheckRanks(ranks, count); }

std::int32_t MergeExposures(const std::vector<std::string>& names, TUniversalBmpBase<float>& output,
                            float exposureStep, float cameraGamma) {
    return MergeFiles(names, output, nullptr, exposureStep, cameraGamma);
}

std::int32_t MergeExposuresWithLogIntensity(const std::vector<std::string>& names, TUniversalBmpBase<float>& colour,
                                            TUniversalBmpBase<float>& intensity, float exposureStep,
                                            float cameraGamma, std::vector<int>* ranks, TAlignReport* alignment,
                                            TGhostReport* ghosts) {
    // Either report pointer doubles as the switch for its step: null means the step is not done.
    // The empty list is turned away here because MergeWhole does not test for it.
    if (alignment != nullptr || ghosts != nullptr) {
        if (names.empty()) return 1;
        return MergeWhole(names, colour, &intensity, exposureStep, cameraGamma, ranks, alignment, ghosts);
    }
    return MergeFiles(names, colour, &intensity, exposureStep, cameraGamma, ranks);
}

// `records` must have room for one entry per name, in list order; no sorting by brightness takes
// place here.
std::int32_t LoadExposures(const std::vector<std::string>& names, TSourceHdrBitmap* records) {
    if (names.empty()) return 1;  // no first file: reported like an unusable first file
    THeaders headers = ReadHeaders(names);
    return DecodeAll(headers, records);
}

std::int32_t LoadExposuresInBands(const std::vector<std::string>& names, TSourceHdrBitmap* records) {
    if (names.empty()) return 1;
    THeaders headers = ReadHeaders(names);
    // The banded decoder is used only when every header is usable. Otherwise DecodeAll takes over,
    // so that the error reported is the one LoadExposures would give.
    if (!headers.AllUsable()) return DecodeAll(headers, records);
    return DecodeInBands(headers, records);
}

// The pictures are taken as already in rank order: ranks[k] is merged with the tables of rank k,
// and nothing here sorts them or checks their brightness.
void MergeOrderedExposures(const TSourceHdrBitmap* ranks, int count, TUniversalBmpBase<float>& output,
                           float exposureStep, float cameraGamma) {
    CheckRanks(ranks, count);
    const TRankTables tables = RankTablesFor(count, exposureStep, cameraGamma);
    std::vector<const unsigned char*> data(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) data[std::size_t(k)] = ranks[k].Pixels.Data;
    const std::int32_t width = ranks[0].Pixels.Width;
    const std::int32_t height = ranks[0].Pixels.Height;
    // Allocated in place rather than in a temporary, but only after the check, so rejected input
    // leaves `output` unchanged.
    output.Allocate(width, height, 3, 0, 0);
    MergeRows(data.data(), count, tables, width, height, output.Data, nullptr);
}

}  // namespace morvik
