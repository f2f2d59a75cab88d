// The median-threshold bitmap of one frame at one level of its pyramid: which pixels are
// brighter than the frame's median grey, and which are far enough from the median (more than
// MedianExclusion grey levels) to be trusted. Frames of one scene at different exposures give
// nearly the same bitmap wherever the camera's response is monotonic, which is what lets them
// be compared for alignment without knowing the response.
#pragma once

#include <cstdint>
#include <vector>

#include "core/HugePageAllocator.h"
#include "planes/UniversalBmp.h"

namespace morvik {

constexpr int MedianExclusion = 4;  // grey levels either side of the median left out

// Bytes left as they are until written: every one is written before it is read. Large planes lie
// on huge pages (core/HugePageAllocator.h).
using TBitmapBytes = std::vector<std::uint8_t, THugePageAllocator<std::uint8_t>>;

// 8-bit grey values of one picture, compact.
struct TGreyPlane {
    std::int32_t Width = 0, Height = 0;
    TBitmapBytes Values;
};

// grey = (54 R + 183 G + 19 B) / 256 (truncated) of every pixel of an R, G, B picture.
TGreyPlane GreyOf(const TUniversalBmpBase<unsigned char>& rgb);

// The next level of the pyramid: floor(W / 2) x floor(H / 2), each value the mean of its 2 x 2
// block, rounded half up.
TGreyPlane HalfSize(const TGreyPlane& grey);

// The smallest grey g with at least half of `count` values <= g, from their histogram.
int HistogramMedian(const std::int64_t* histogram, std::int64_t count);

// Packed bitmap words, left as they are until written: every word is written before it is read.
using TBitmapWords = std::vector<std::uint64_t, THugePageAllocator<std::uint64_t>>;

// Both bitmaps packed 64 pixels to a word: pixel x of row y in bit x % 64 of word
// y * Words + x / 64; the bits beyond the width are 0.
struct TThresholdBitmap {
    std::int32_t Width = 0, Height = 0, Words = 0;
    int Median = 0;            // the smallest grey g with at least half the pixels <= g
    TBitmapWords AboveBits;    // 1 where grey > Median
    TBitmapWords TrustedBits;  // 1 where |grey - Median| > MedianExclusion
    std::int64_t TrustedCount = 0;

    bool Above(std::int32_t x, std::int32_t y) const { return Bit(AboveBits, x, y); }
    bool Trusted(std::int32_t x, std::int32_t y) const { return Bit(TrustedBits, x, y); }

private:
    bool Bit(const TBitmapWords& bits, std::int32_t x, std::int32_t y) const {
        return (bits[std::size_t(y) * std::size_t(Words) + std::size_t(x >> 6)] >> (x & 63)) & 1u;
    }
};

TThresholdBitmap MedianThresholdBitmap(const TGreyPlane& grey);

// Word w of both bitmaps of a grey row of `width` pixels: bit x - 64 w set where grey > median
// (`above`) and where it lies more than MedianExclusion from it (`trusted`). Internal linkage, like
// every helper that the AVX2 files see through their headers.
static inline void ThresholdWord(const std::uint8_t* row, std::int32_t width, int median, std::int32_t w,
                                 std::uint64_t& above, std::uint64_t& trusted) {
    const std::int32_t first = 64 * w, end = width < first + 64 ? width : first + 64;
    std::uint64_t a = 0, t = 0;
    for (std::int32_t x = first; x < end; ++x) {
        const int v = row[x];
        a |= std::uint64_t(v > median) << (x - first);
        t |= std::uint64_t(v > median + MedianExclusion || v < median - MedianExclusion) << (x - first);
    }
    above = a;
    trusted = t;
}

// Over the pixels (x, y) of `reference` whose partner (x + dx, y + dy) lies inside `frame`: how
// many are trusted in both and lie on different sides of their medians. Integer counts, so the
// same for any number of threads.
std::int64_t ShiftedDifferences(const TThresholdBitmap& reference, const TThresholdBitmap& frame, int dx, int dy);

// The nine counts of ShiftedDifferences around (centreDx[f], centreDy[f]) for each of `count`
// frames at once: out[9 f + 3 (sy + 1) + (sx + 1)] for the shift (centre + sx, centre + sy). The
// same integers as nine calls each, in one parallel pass over the rows (a level's whole search
// waits for its threads once, not eighteen times), counted 64 pixels at a time on the packed
// bitmaps: a frame's word at a shift is cut from two neighbouring words, words beyond the row
// count as 0, which leaves out exactly the pixels that have no partner. Where UseAvx2() holds, the
// words inside the frame's row are counted four at a time (RowDifferencesAvx2).
void NeighbourhoodDifferences(const TThresholdBitmap& reference, const TThresholdBitmap* const* frames,
                              const int* centreDx, const int* centreDy, int count, std::int64_t* out);

}  // namespace morvik
