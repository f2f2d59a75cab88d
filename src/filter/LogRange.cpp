// The log-intensity range of a plane: its smallest and largest value, the first occurrence of
// each, as one pass from the first value on finds them.
//
// Schedule: the plane is scanned in chunks in parallel, every chunk folded from the plane's first
// value, and the chunk results folded again in chunk order; the outcome is the one pass's, bit for
// bit, whatever the number of threads.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/CpuFeatures.h"
#include "filter/BilateralFilteredIntensity.h"
#include "filter/FilterInternals.h"

namespace morvik {

namespace {

// A value replaces the running maximum only when greater and the running minimum only when
// smaller: the first of equal values stays, and a NaN is never taken up (unless it is where the
// scan starts, and then it stays, since nothing compares greater or smaller).
void ScanChunk(const float* values, std::size_t count, float first, float& minLog, float& maxLog) {
    float lo = first, hi = first;
    for (std::size_t i = 0; i < count; ++i) {
        if (values[i] > hi) hi = values[i];
        if (values[i] < lo) lo = values[i];
    }
    minLog = lo;
    maxLog = hi;
}

}  // namespace

TLogRange MeasureLogRange(const TUniversalBmpBase<float>& source) {
    const float* values = source.Data;
    const std::size_t count = std::size_t(source.Width) * std::size_t(source.Height);
    TLogRange range;  // an empty plane has no first value to start from: 0 and 0
    if (count == 0) return range;
    const float first = values[0];
    constexpr std::size_t chunkSize = std::size_t(1) << 16;
    const std::size_t chunks = (count + chunkSize - 1) / chunkSize;
    std::vector<float> chunkMin(chunks, first), chunkMax(chunks, first);
    const bool avx2 = UseAvx2();
#pragma omp parallel for schedule(dynamic, 4) if (chunks > 1)
    for (std::ptrdiff_t c = 0; c < std::ptrdiff_t(chunks); ++c) {
        const std::size_t start = std::size_t(c) * chunkSize, n = std::min(chunkSize, count - start);
        float& mn = chunkMin[std::size_t(c)];
        float& mx = chunkMax[std::size_t(c)];
        if (avx2) {
            ScanChunkAvx2(values + start, n, first, mn, mx);
        } else {
            ScanChunk(values + start, n, first, mn, mx);
        }
    }
    range.Min = range.Max = first;
    for (std::size_t c = 0; c < chunks; ++c) {
        if (chunkMax[c] > range.Max) range.Max = chunkMax[c];
        if (chunkMin[c] < range.Min) range.Min = chunkMin[c];
    }
    return range;
}

}  // namespace morvik
