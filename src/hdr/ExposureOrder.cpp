#include "hdr/ExposureOrder.h"

#include <cstdlib>
#include <limits>
#include <memory>

#include "core/CpuFeatures.h"
#include "hdr/RowSumAvx2.h"

namespace morvik {

// Row sums are 64-bit so that rows of millions of pixels cannot overflow; a key beyond the 32-bit
// field saturates (only pictures of more than 8 million rows get there). Where UseAvx2() holds,
// RowSumAvx2 adds up the first samples and the loop the rest.
std::int64_t RowMean(const unsigned char* row, std::int32_t width) {
    const std::int64_t samplesPerRow = 3 * std::int64_t(width);
    std::int64_t rowSum = 0, i = 0;
    if (UseAvx2()) rowSum = RowSumAvx2(row, samplesPerRow, i);
    for (; i < samplesPerRow; ++i) rowSum += row[i];
    return rowSum / samplesPerRow;
}

std::int32_t SaturatedKey(std::int64_t total) {
    const std::int64_t most = std::numeric_limits<std::int32_t>::max();
    return std::int32_t(total > most ? most : total);
}

// The sum is over integers, so splitting the rows between threads is exact.
std::int32_t BrightnessKey(const TUniversalBmpBase<unsigned char>& pixels) {
    const std::int32_t width = pixels.Width;
    const std::int32_t height = pixels.Height;
    if (width <= 0 || height <= 0) return 0;
    std::int64_t total = 0;
#pragma omp parallel for schedule(static) reduction(+ : total)
    for (std::int32_t y = 0; y < height; ++y) total += RowMean(pixels.Row(y), width);
    return SaturatedKey(total);
}

namespace {

struct TRankKey {
    std::int32_t Key;
    std::int32_t Index;
};

// Left minus right. Keys are never negative, so the difference cannot overflow.
int CompareRankKeys(const void* left, const void* right) {
    return static_cast<const TRankKey*>(left)->Key - static_cast<const TRankKey*>(right)->Key;
}

}  // namespace

// The run-time library's quicksort on {key, index} pairs, which decides equal keys in its own way.
std::vector<int> RankOrder(const std::int32_t* keys, int count) {
    std::vector<TRankKey> pairs(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) pairs[std::size_t(i)] = TRankKey{keys[i], i};
    std::qsort(pairs.data(), pairs.size(), sizeof(TRankKey), &CompareRankKeys);
    std::vector<int> order(static_cast<std::size_t>(count));
    for (int r = 0; r < count; ++r) order[std::size_t(r)] = pairs[std::size_t(r)].Index;
    return order;
}

void OrderExposures(TSourceHdrBitmap* records, int count) {
    if (records == nullptr || count < 2) return;
    // The records hold planes, which are not to be copied with memcpy by qsort: sort plain
    // {key, index} pairs and then hand each plane on to its new place.
    std::vector<std::int32_t> keys(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) keys[std::size_t(i)] = records[i].BrightnessSum;
    const std::vector<int> order = RankOrder(keys.data(), count);

    std::unique_ptr<TSourceHdrBitmap[]> sorted(new TSourceHdrBitmap[std::size_t(count)]);
    for (int r = 0; r < count; ++r) {
        TSourceHdrBitmap& from = records[order[std::size_t(r)]];
        sorted[r].Pixels.TakeOver(from.Pixels);  // `from` is left a view: nothing is freed twice
        sorted[r].BrightnessSum = from.BrightnessSum;
    }
    for (int r = 0; r < count; ++r) {
        records[r].Pixels.TakeOver(sorted[r].Pixels);
        records[r].BrightnessSum = sorted[r].BrightnessSum;
    }
}

}  // namespace morvik
