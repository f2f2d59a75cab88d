/*
 * Turns an R, G, B picture into 8-bit grey, halves grey planes, cuts them at their median into
 * packed bitmaps and counts where two bitmaps disagree at trial shifts. Grey planes feed both the
 * halving and the thresholding; the bitmaps feed the two difference counters, which must agree
 * with each other. Threads share no writable data: each writes its own rows, and histograms and
 * counts are integer reductions, so the number of threads cannot change a result.
 */
#include "hdr/MedianThresholdBitmap.h"

#include <algorithm>

#include "core/CpuFeatures.h"
#include "hdr/BitmapDifferencesAvx2.h"

namespace morvik {

namespace {

// Pictures below this many pixels are worked on by one thread: waiting for the others would take
// longer than the work.
constexpr std::int64_t ParallelPixels = std::int64_t(1) << 16;

// The searches of levels below this many pixels run on one thread: a quarter of 24 MP takes about
// 0.2 ms there, and every parallel pass waits for the slowest of its threads, which on a busy
// machine may not be running at all for a few milliseconds.
constexpr std::int64_t SearchParallelPixels = std::int64_t(1) << 21;

}  // namespace

// The weights add up to 256, so white stays 255 and the sum always fits a byte after the shift.
// For example (200, 100, 50) gives 10800 + 18300 + 950 = 30050, and 30050 >> 8 = 117. The input is
// walked by its pixel stride and need not be compact; the output is.
TGreyPlane GreyOf(const TUniversalBmpBase<unsigned char>& rgb) {
    TGreyPlane grey;
    grey.Width = rgb.Width;
    grey.Height = rgb.Height;
    grey.Values.resize(std::size_t(rgb.Width) * std::size_t(rgb.Height));
#pragma omp parallel for schedule(dynamic, 32) if (std::int64_t(rgb.Width) * rgb.Height >= ParallelPixels)
    for (std::int32_t y = 0; y < rgb.Height; ++y) {
        std::uint8_t* out = grey.Values.data() + std::size_t(y) * std::size_t(rgb.Width);
        const unsigned char* in = rgb.Row(y);
        const std::int64_t step = rgb.PixelStride;
        for (std::int32_t x = 0; x < rgb.Width; ++x, in += step)
            out[x] = std::uint8_t((54u * in[0] + 183u * in[1] + 19u * in[2]) >> 8);
    }
    return grey;
}

// An odd last column or row is dropped: 5 x 3 becomes 2 x 1, and a side of 1 gives an empty plane.
// Adding 2 before the division rounds halves up: 10, 10, 11, 11 sum to 42, and 44 / 4 = 11.
TGreyPlane HalfSize(const TGreyPlane& grey) {
    TGreyPlane half;
    half.Width = grey.Width / 2;
    half.Height = grey.Height / 2;
    half.Values.resize(std::size_t(half.Width) * std::size_t(half.Height));
    // Rows are stepped by the full source width, a dropped odd column included; twice the halved
    // width would drift by one pixel a row.
    const std::size_t w = std::size_t(grey.Width);
#pragma omp parallel for schedule(dynamic, 32) if (std::int64_t(half.Width) * half.Height >= ParallelPixels)
    for (std::int32_t y = 0; y < half.Height; ++y) {
        const std::uint8_t* top = grey.Values.data() + std::size_t(2 * y) * w;
        const std::uint8_t* bottom = top + w;
        std::uint8_t* out = half.Values.data() + std::size_t(y) * std::size_t(half.Width);
        for (std::int32_t x = 0; x < half.Width; ++x)
            out[x] = std::uint8_t((top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1] + 2) / 4);
    }
    return half;
}

// Stops at the first grey whose running count reaches half: with 3 values of 10, 1 of 20 and 4 of
// 30, the count at 20 is 4 and 2 x 4 >= 8, so the median is 20. If no grey up to 254 gets there
// the answer is 255, without reading that entry. A count of 0 gives 0.
int HistogramMedian(const std::int64_t* histogram, std::int64_t count) {
    std::int64_t below = 0;
    int median = 0;
    for (; median < 255; ++median) {
        below += histogram[median];
        if (2 * below >= count) break;
    }
    return median;
}

TThresholdBitmap MedianThresholdBitmap(const TGreyPlane& grey) {
    TThresholdBitmap bitmap;
    bitmap.Width = grey.Width;
    bitmap.Height = grey.Height;
    const std::int64_t count = std::int64_t(grey.Values.size());
    const bool parallel = count >= ParallelPixels;
    std::int64_t histogram[256] = {};
    const std::uint8_t* values = grey.Values.data();
#pragma omp parallel for schedule(dynamic, 65536) reduction(+ : histogram[:256]) if (parallel)
    for (std::int64_t i = 0; i < count; ++i) ++histogram[values[i]];
    const int median = HistogramMedian(histogram, count);
    bitmap.Median = median;
    // Rounded up, so each row starts on a word of its own: a width of 65 takes 2 words. Threads
    // working on different rows therefore never write the same word.
    bitmap.Words = (grey.Width + 63) / 64;
    const std::size_t words = std::size_t(bitmap.Words) * std::size_t(grey.Height);
    bitmap.AboveBits.resize(words);
    bitmap.TrustedBits.resize(words);
    std::int64_t trusted = 0;
#pragma omp parallel for schedule(dynamic, 32) reduction(+ : trusted) if (parallel)
    for (std::int32_t y = 0; y < grey.Height; ++y) {
        const std::uint8_t* row = values + std::size_t(y) * std::size_t(grey.Width);
        std::uint64_t* above = bitmap.AboveBits.data() + std::size_t(y) * std::size_t(bitmap.Words);
        std::uint64_t* trustedBits = bitmap.TrustedBits.data() + std::size_t(y) * std::size_t(bitmap.Words);
        for (std::int32_t w = 0; w < bitmap.Words; ++w) {
            // Both words are written whole, with 0 for bits beyond the width, so the population
            // count below sees real pixels only.
            ThresholdWord(row, grey.Width, median, w, above[w], trustedBits[w]);
            trusted += __builtin_popcountll(trustedBits[w]);
        }
    }
    bitmap.TrustedCount = trusted;
    return bitmap;
}

namespace {

// The 64 bits of a packed row from bit `position` on (which may lie before or beyond the row),
// the bits outside the row 0.
inline std::uint64_t WordAt(const std::uint64_t* row, std::int32_t words, std::int64_t position) {
    // Division rounded down, also for negative positions, so that r stays in 0 .. 63: position -1
    // gives q = -1 and r = 63, position -64 gives q = -1 and r = 0. Plain integer division would
    // give q = 0 and a negative shift for -1.
    const std::int64_t q = position >= 0 ? position / 64 : -((-position + 63) / 64);
    const int r = int(position - q * 64);
    const std::uint64_t low = (q >= 0 && q < words) ? row[q] : 0;
    // Needed before the last line, where r = 0 would shift by 64, which is undefined for a 64-bit
    // word.
    if (r == 0) return low;
    const std::uint64_t high = (q + 1 >= 0 && q + 1 < words) ? row[q + 1] : 0;
    return (low >> r) | (high << (64 - r));
}

}  // namespace

void NeighbourhoodDifferences(const TThresholdBitmap& reference, const TThresholdBitmap* const* frames,
                              const int* centreDx, const int* centreDy, int count, std::int64_t* out) {
    // One flat array of counters lets a single reduction cover every frame and shift. Counter 14,
    // for example, belongs to frame 14 / 9 = 1, with dx one right of the centre (14 % 3 = 2) and
    // dy at the centre (14 % 9 / 3 = 1).
    const int counts = 9 * count;
    std::vector<std::int64_t> totals(static_cast<std::size_t>(counts), 0);
    std::int64_t* sums = totals.data();
    const std::int32_t height = reference.Height;
    const bool parallel = std::int64_t(reference.Width) * reference.Height >= SearchParallelPixels;
    const bool avx2 = UseAvx2();
#pragma omp parallel for schedule(dynamic, 32) reduction(+ : sums[:counts]) if (parallel)
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint64_t* refAbove = reference.AboveBits.data() + std::size_t(y) * std::size_t(reference.Words);
        const std::uint64_t* refTrusted = reference.TrustedBits.data() + std::size_t(y) * std::size_t(reference.Words);
        for (int c = 0; c < counts; ++c) {
            const TThresholdBitmap& frame = *frames[c / 9];
            const int dx = centreDx[c / 9] + (c % 3) - 1, dy = centreDy[c / 9] + (c % 9) / 3 - 1;
            // A row whose partner row lies outside the frame has no pixels to compare and adds
            // nothing.
            if (y + dy < 0 || y + dy >= frame.Height) continue;
            const std::uint64_t* above = frame.AboveBits.data() + std::size_t(y + dy) * std::size_t(frame.Words);
            const std::uint64_t* trusted = frame.TrustedBits.data() + std::size_t(y + dy) * std::size_t(frame.Words);
            std::int64_t row = 0;
            const auto countWords = [&](std::int32_t first, std::int32_t end) {
                for (std::int32_t w = first; w < end; ++w) {
                    const std::int64_t at = std::int64_t(w) * 64 + dx;
                    const std::uint64_t differ = (refAbove[w] ^ WordAt(above, frame.Words, at)) & refTrusted[w] &
                                                 WordAt(trusted, frame.Words, at);
                    row += __builtin_popcountll(differ);
                }
            };
            if (avx2) {
                // The words whose both source words q = w + step and q + 1 lie in the frame's row.
                const std::int32_t step = dx >> 6;  // floor(dx / 64)
                // With 10 words in both rows, dx = -70 gives step -2, so words 0 and 1 are left to
                // countWords and the vector range is 2 .. 9; dx = 70 gives step 1 and the range 0
                // .. 7. Clamping `end` from below by `first` leaves an empty range when no word
                // qualifies.
                const std::int32_t first = std::clamp(-step, 0, reference.Words);
                const std::int32_t end = std::clamp(frame.Words - 1 - step, first, reference.Words);
                countWords(0, first);
                const std::int32_t done =
                    end > first ? RowDifferencesAvx2(refAbove + first, refTrusted + first, above + first + step,
                                                     trusted + first + step, end - first, dx & 63, row)
                                : 0;
                // Resumes where the vector count stopped, so the words it left over and those from
                // `end` on are each counted once.
                countWords(first + done, reference.Words);
            } else {
                countWords(0, reference.Words);
            }
            sums[c] += row;
        }
    }
    for (int c = 0; c < counts; ++c) out[c] = totals[std::size_t(c)];
}

// The bounds keep x and x + dx inside their pictures: with both 10 wide, dx = 3 compares x = 0 ..
// 6 and dx = -3 compares x = 3 .. 9. Shifts without any overlap return 0, the same value as full
// agreement.
std::int64_t ShiftedDifferences(const TThresholdBitmap& reference, const TThresholdBitmap& frame, int dx, int dy) {
    const std::int32_t x0 = std::max(0, -dx), x1 = std::min(reference.Width, frame.Width - dx);
    const std::int32_t y0 = std::max(0, -dy), y1 = std::min(reference.Height, frame.Height - dy);
    if (x0 >= x1 || y0 >= y1) return 0;
    std::int64_t differences = 0;
#pragma omp parallel for schedule(dynamic, 32) reduction(+ : differences) \
    if (std::int64_t(x1 - x0) * (y1 - y0) >= ParallelPixels)
    for (std::int32_t y = y0; y < y1; ++y)
        for (std::int32_t x = x0; x < x1; ++x)
            differences += (reference.Above(x, y) != frame.Above(x + dx, y + dy)) && reference.Trusted(x, y) &&
                           frame.Trusted(x + dx, y + dy);
    return differences;
}

}  // namespace morvik
