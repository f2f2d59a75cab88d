// With the vector paths off, the plain statements one after another: GreyOf, then HalfSize and
// MedianThresholdBitmap level by level, one picture after another.
//
// Where UseAvx2() holds, fewer passes, on the row kernels of ThresholdPyramidAvx2.h, for all the
// pictures at once. One pass over the R, G, B pictures makes each one's full-size grey, its half
// and its quarter with their histograms, four rows at a time: the grey rows are still in the
// first-level cache when they are halved and counted, and each picture is read once. A second
// pass packs the bitmaps of those three levels once their medians are known. The smaller levels
// (a few hundred thousand pixels at most) are halved, counted and packed one picture per thread,
// in the second pass too. Two parallel passes in all, however many pictures: each waits for the
// slowest of its threads, which on a busy machine may not run for milliseconds.
//
// Histograms are counted per thread in eight tables, neighbouring pixels (often of one grey) in
// different ones so that no count waits for the one before, and summed into 64-bit totals:
// integers, so the same for any number of threads. The trusted count follows from the histogram:
// all pixels less those within MedianExclusion of the median.
#include "hdr/ThresholdPyramid.h"

#include <algorithm>
#include <cstring>

#include "core/CpuFeatures.h"
#include "hdr/ThresholdPyramidAvx2.h"

namespace morvik {

namespace {

constexpr std::int64_t ParallelPixels = std::int64_t(1) << 16;  // as the plain statements take it

// The grey planes of the first `keep` levels are moved into `greys`, not dropped.
std::vector<TThresholdBitmap> PlainPyramid(const TUniversalBmpBase<unsigned char>& picture, int levels, int keep,
                                           std::vector<TGreyPlane>& greys) {
    std::vector<TThresholdBitmap> bitmaps;
    TGreyPlane grey = GreyOf(picture);
    for (int level = 0; level < levels; ++level) {
        if (level > 0) {
            TGreyPlane half = HalfSize(grey);
            if (level - 1 < keep) greys.push_back(std::move(grey));
            grey = std::move(half);
        }
        bitmaps.push_back(MedianThresholdBitmap(grey));
    }
    if (levels - 1 < keep) greys.push_back(std::move(grey));
    return bitmaps;
}

// A histogram counted by one thread (see the top of the file).
class THistogramCounter {
public:
    THistogramCounter() {
        std::memset(Counts, 0, sizeof Counts);
        std::memset(Totals, 0, sizeof Totals);
    }
    void Count(const std::uint8_t* values, std::int64_t n) {
        std::int64_t i = 0;
        // Two 32-bit words of four greys each: their bytes come out in one shift and mask each.
        for (; i + Tables <= n; i += Tables) {
            std::uint32_t low, high;
            std::memcpy(&low, values + i, 4);
            std::memcpy(&high, values + i + 4, 4);
            ++Counts[0][low & 255u];
            ++Counts[1][(low >> 8) & 255u];
            ++Counts[2][(low >> 16) & 255u];
            ++Counts[3][low >> 24];
            ++Counts[4][high & 255u];
            ++Counts[5][(high >> 8) & 255u];
            ++Counts[6][(high >> 16) & 255u];
            ++Counts[7][high >> 24];
        }
        for (; i < n; ++i) ++Counts[0][values[i]];
        Pending += n;
        if (Pending >= (std::int64_t(1) << 30)) Flush();
    }
    // Adds this thread's counts to `histogram`, one thread at a time.
    void AddTo(std::int64_t* histogram) {
        Flush();
#pragma omp critical(morvik_threshold_pyramid_histogram)
        for (int g = 0; g < 256; ++g) histogram[g] += Totals[g];
    }

private:
    static constexpr int Tables = 8;  // one per grey of eight neighbours
    void Flush() {
        for (int k = 0; k < Tables; ++k)
            for (int g = 0; g < 256; ++g) Totals[g] += Counts[k][g];
        std::memset(Counts, 0, sizeof Counts);
        Pending = 0;
    }
    std::uint32_t Counts[Tables][256];
    std::int64_t Totals[256];
    std::int64_t Pending = 0;  // counted into Counts since the last Flush, kept below 2^31
};

void GreyRow(const std::uint8_t* rgb, std::uint8_t* out, std::int32_t width) {
    for (std::int32_t x = GreyRowAvx2(rgb, out, width); x < width; ++x) {
        const std::uint8_t* in = rgb + 3 * std::size_t(x);
        out[x] = std::uint8_t((54u * in[0] + 183u * in[1] + 19u * in[2]) >> 8);
    }
}

void HalfRow(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* out, std::int32_t halfWidth) {
    for (std::int32_t x = HalfRowAvx2(top, bottom, out, halfWidth); x < halfWidth; ++x)
        out[x] = std::uint8_t((top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1] + 2) / 4);
}

void BitsRow(const std::uint8_t* row, std::int32_t width, int median, std::uint64_t* above, std::uint64_t* trusted,
             std::int32_t words) {
    for (std::int32_t w = BitsRowAvx2(row, width, median, above, trusted); w < words; ++w)
        ThresholdWord(row, width, median, w, above[w], trusted[w]);
}

TGreyPlane UnwrittenPlane(std::int32_t width, std::int32_t height) {
    TGreyPlane plane;
    plane.Width = width;
    plane.Height = height;
    plane.Values.resize(std::size_t(width) * std::size_t(height));
    return plane;
}

// The bitmaps of a grey plane whose histogram is known, their words not yet written: the median
// and the trusted count follow from the histogram.
TThresholdBitmap UnpackedBitmap(const TGreyPlane& grey, const std::int64_t* histogram) {
    TThresholdBitmap bitmap;
    bitmap.Width = grey.Width;
    bitmap.Height = grey.Height;
    const std::int64_t count = std::int64_t(grey.Width) * grey.Height;
    bitmap.Median = HistogramMedian(histogram, count);
    std::int64_t excluded = 0;
    for (int g = std::max(0, bitmap.Median - MedianExclusion); g <= std::min(255, bitmap.Median + MedianExclusion); ++g)
        excluded += histogram[g];
    bitmap.TrustedCount = count - excluded;
    bitmap.Words = (grey.Width + 63) / 64;
    bitmap.AboveBits.resize(std::size_t(bitmap.Words) * std::size_t(grey.Height));
    bitmap.TrustedBits.resize(std::size_t(bitmap.Words) * std::size_t(grey.Height));
    return bitmap;
}

void PackBits(const TGreyPlane& grey, TThresholdBitmap& bitmap) {
    const std::size_t words = std::size_t(bitmap.Words);
    for (std::int32_t y = 0; y < grey.Height; ++y)
        BitsRow(grey.Values.data() + std::size_t(y) * std::size_t(grey.Width), grey.Width, bitmap.Median,
                bitmap.AboveBits.data() + std::size_t(y) * words, bitmap.TrustedBits.data() + std::size_t(y) * words,
                bitmap.Words);
}

// The halving of `grey` and its histogram, in one pass on this thread.
TGreyPlane HalfWithHistogram(const TGreyPlane& grey, std::int64_t* histogram) {
    TGreyPlane half = UnwrittenPlane(grey.Width / 2, grey.Height / 2);
    const std::size_t w = std::size_t(grey.Width);
    THistogramCounter counter;
    for (std::int32_t y = 0; y < half.Height; ++y) {
        std::uint8_t* out = half.Values.data() + std::size_t(y) * std::size_t(half.Width);
        const std::uint8_t* top = grey.Values.data() + std::size_t(2 * y) * w;
        HalfRow(top, top + w, out, half.Width);
        counter.Count(out, half.Width);
    }
    std::fill(histogram, histogram + 256, std::int64_t(0));
    counter.AddTo(histogram);
    return half;
}

// The levels made in the first pass over the pictures: full size, a half and a quarter, from four
// rows of a picture at a time.
constexpr int FirstPassLevels = 3;

// One picture's planes of those levels and their histograms.
struct TFirstPassPlanes {
    TGreyPlane Planes[FirstPassLevels];
    std::int64_t Histograms[FirstPassLevels][256] = {};
};

std::vector<std::vector<TThresholdBitmap>> FewerPassPyramids(const TUniversalBmpBase<unsigned char>* const* pictures,
                                                             int count, int levels, int keep,
                                                             std::vector<std::vector<TGreyPlane>>& greys) {
    const std::int32_t width = pictures[0]->Width, height = pictures[0]->Height;
    const int first = std::min(levels, FirstPassLevels);  // levels made in the first pass
    std::vector<TFirstPassPlanes> made(static_cast<std::size_t>(count));
    for (TFirstPassPlanes& m : made)
        for (int level = 0; level < first; ++level) m.Planes[level] = UnwrittenPlane(width >> level, height >> level);
    const std::int32_t block = 1 << (first - 1);  // rows of the picture per step
    const std::int32_t steps = (height + block - 1) / block;
    const bool parallel = std::int64_t(width) * height >= ParallelPixels;
#pragma omp parallel if (parallel)
    {
        std::vector<THistogramCounter> counters(static_cast<std::size_t>(count * first));
#pragma omp for schedule(dynamic, 4) nowait
        for (std::int64_t i = 0; i < std::int64_t(count) * steps; ++i) {
            const int k = int(i / steps);
            const std::int32_t step = std::int32_t(i % steps);
            TFirstPassPlanes& m = made[std::size_t(k)];
            // The rows [top, top + rows) of the full size, then the rows of each smaller level that
            // they make: [top >> level, (top + block) >> level) as far as the level goes.
            const std::int32_t top = step * block;
            const std::int32_t rows = std::min(block, height - top);
            TGreyPlane& full = m.Planes[0];
            std::uint8_t* out = full.Values.data() + std::size_t(top) * std::size_t(width);
            for (std::int32_t r = 0; r < rows; ++r)
                GreyRow(reinterpret_cast<const std::uint8_t*>(pictures[k]->Row(top + r)), out + std::size_t(r) * std::size_t(width),
                        width);
            counters[std::size_t(k * first)].Count(out, std::int64_t(rows) * width);
            for (int level = 1; level < first; ++level) {
                const TGreyPlane& above = m.Planes[level - 1];
                TGreyPlane& plane = m.Planes[level];
                const std::int32_t begin = top >> level, end = std::min(plane.Height, (top + block) >> level);
                for (std::int32_t y = begin; y < end; ++y) {
                    std::uint8_t* halved = plane.Values.data() + std::size_t(y) * std::size_t(plane.Width);
                    const std::uint8_t* source = above.Values.data() + std::size_t(2 * y) * std::size_t(above.Width);
                    HalfRow(source, source + above.Width, halved, plane.Width);
                    counters[std::size_t(k * first + level)].Count(halved, plane.Width);
                }
            }
        }
        for (int k = 0; k < count; ++k)
            for (int level = 0; level < first; ++level)
                counters[std::size_t(k * first + level)].AddTo(made[std::size_t(k)].Histograms[level]);
    }
    // The bitmaps of those levels, and the smaller levels (a few hundred thousand pixels at most),
    // each picture's on one thread, taken first while the other threads pack: one parallel pass.
    std::vector<std::vector<TThresholdBitmap>> pyramids(static_cast<std::size_t>(count)), smaller(pyramids.size());
    greys.assign(static_cast<std::size_t>(count), std::vector<TGreyPlane>(static_cast<std::size_t>(keep)));
    for (int k = 0; k < count; ++k)
        for (int level = 0; level < first; ++level)
            pyramids[std::size_t(k)].push_back(
                UnpackedBitmap(made[std::size_t(k)].Planes[level], made[std::size_t(k)].Histograms[level]));
#pragma omp parallel if (parallel)
    {
#pragma omp for schedule(dynamic, 1) nowait
        for (int k = 0; k < (levels > first ? count : 0); ++k) {
            TGreyPlane grey;
            const TGreyPlane* source = &made[std::size_t(k)].Planes[first - 1];
            std::int64_t histogram[256];
            for (int level = first; level < levels; ++level) {
                TGreyPlane half = HalfWithHistogram(*source, histogram);
                TThresholdBitmap bitmap = UnpackedBitmap(half, histogram);
                PackBits(half, bitmap);
                smaller[std::size_t(k)].push_back(std::move(bitmap));
                TGreyPlane& kept = level < keep ? greys[std::size_t(k)][std::size_t(level)] : grey;
                kept = std::move(half);
                source = &kept;
            }
        }
        for (int k = 0; k < count; ++k)
            for (int level = 0; level < first; ++level) {
                const TGreyPlane& grey = made[std::size_t(k)].Planes[level];
                TThresholdBitmap& bitmap = pyramids[std::size_t(k)][std::size_t(level)];
                const std::size_t words = std::size_t(bitmap.Words);
#pragma omp for schedule(dynamic, 32) nowait
                for (std::int32_t y = 0; y < grey.Height; ++y)
                    BitsRow(grey.Values.data() + std::size_t(y) * std::size_t(grey.Width), grey.Width, bitmap.Median,
                            bitmap.AboveBits.data() + std::size_t(y) * words,
                            bitmap.TrustedBits.data() + std::size_t(y) * words, bitmap.Words);
            }
    }
    for (int k = 0; k < count; ++k)
        for (int level = 0; level < std::min(first, keep); ++level)
            greys[std::size_t(k)][std::size_t(level)] = std::move(made[std::size_t(k)].Planes[level]);
    made.clear();  // the grey planes not kept, before the search needs its memory
    for (int k = 0; k < count; ++k)
        for (TThresholdBitmap& bitmap : smaller[std::size_t(k)]) pyramids[std::size_t(k)].push_back(std::move(bitmap));
    return pyramids;
}

}  // namespace

std::vector<std::vector<TThresholdBitmap>> ThresholdPyramids(const TUniversalBmpBase<unsigned char>* const* pictures,
                                                             int count, int levels) {
    std::vector<std::vector<TGreyPlane>> greys;
    return ThresholdPyramids(pictures, count, levels, 0, &greys);
}

std::vector<std::vector<TThresholdBitmap>> ThresholdPyramids(const TUniversalBmpBase<unsigned char>* const* pictures,
                                                             int count, int levels, int greyLevels,
                                                             std::vector<std::vector<TGreyPlane>>* greys) {
    const int keep = std::max(0, std::min(greyLevels, levels));
    bool compact = UseAvx2() && count > 0;
    for (int k = 0; k < count; ++k)
        compact = compact && pictures[k]->PixelStride == 3 && pictures[k]->Width == pictures[0]->Width &&
                  pictures[k]->Height == pictures[0]->Height;
    if (compact) return FewerPassPyramids(pictures, count, levels, keep, *greys);
    std::vector<std::vector<TThresholdBitmap>> pyramids;
    greys->assign(static_cast<std::size_t>(count), {});
    for (int k = 0; k < count; ++k) pyramids.push_back(PlainPyramid(*pictures[k], levels, keep, (*greys)[std::size_t(k)]));
    return pyramids;
}

}  // namespace morvik
