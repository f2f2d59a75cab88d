#include "hdr/MedianThresholdBitmap.h"

#include <algorithm>

namespace morvik {

namespace {

// Pictures below this many pixels are worked on by one thread: waiting for the others would take
// longer than the work.
constexpr std::int64_t ParallelPixels = std::int64_t(1) << 16;

}  // namespace

TGreyPlane GreyOf(const TUniversalBmpBase<unsigned char>& rgb) {
    TGreyPlane grey;
    grey.Width = rgb.Width;
    grey.Height = rgb.Height;
    grey.Values.resize(std::size_t(rgb.Width) * std::size_t(rgb.Height));
#pragma omp parallel for schedule(dynamic, 32) if (std::int64_t(rgb.Width) * rgb.Height >= ParallelPixels)
    for (std::int32_t y = 0; y < rgb.Height; ++y) {
        std::uint8_t* out = grey.Values.data() + std::size_t(y) * std::size_t(rgb.Width);
        for (std::int32_t x = 0; x < rgb.Width; ++x) {
            const unsigned char* p = rgb.Pixel(x, y);
            out[x] = std::uint8_t((54u * p[0] + 183u * p[1] + 19u * p[2]) >> 8);
        }
    }
    return grey;
}

TGreyPlane HalfSize(const TGreyPlane& grey) {
    TGreyPlane half;
    half.Width = grey.Width / 2;
    half.Height = grey.Height / 2;
    half.Values.resize(std::size_t(half.Width) * std::size_t(half.Height));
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
    std::int64_t below = 0;
    int median = 0;
    for (; median < 255; ++median) {
        below += histogram[median];
        if (2 * below >= count) break;
    }
    bitmap.Median = median;
    bitmap.Above.resize(grey.Values.size());
    bitmap.Trusted.resize(grey.Values.size());
    std::int64_t trusted = 0;
#pragma omp parallel for schedule(dynamic, 65536) reduction(+ : trusted) if (parallel)
    for (std::int64_t i = 0; i < count; ++i) {
        const int v = values[i];
        bitmap.Above[i] = v > median ? 1 : 0;
        bitmap.Trusted[i] = (v > median + MedianExclusion || v < median - MedianExclusion) ? 1 : 0;
        trusted += bitmap.Trusted[i];
    }
    bitmap.TrustedCount = trusted;
    return bitmap;
}

namespace {

// Row y of the reference's count for one shift (y within the overlap).
std::int64_t RowDifferences(const TThresholdBitmap& reference, const TThresholdBitmap& frame, int dx, int dy,
                            std::int32_t y, std::int32_t x0, std::int32_t x1) {
    const std::uint8_t* refAbove = reference.Above.data() + std::int64_t(y) * reference.Width;
    const std::uint8_t* refTrusted = reference.Trusted.data() + std::int64_t(y) * reference.Width;
    const std::int64_t f = std::int64_t(y + dy) * frame.Width + dx;
    const std::uint8_t* frameAbove = frame.Above.data() + f;
    const std::uint8_t* frameTrusted = frame.Trusted.data() + f;
    std::int64_t row = 0;
    for (std::int32_t x = x0; x < x1; ++x) row += (refAbove[x] ^ frameAbove[x]) & refTrusted[x] & frameTrusted[x];
    return row;
}

}  // namespace

void NeighbourhoodDifferences(const TThresholdBitmap& reference, const TThresholdBitmap* const* frames,
                              const int* centreDx, const int* centreDy, int count, std::int64_t* out) {
    const int counts = 9 * count;
    std::vector<std::int64_t> totals(static_cast<std::size_t>(counts), 0);
    std::int64_t* sums = totals.data();
    const std::int32_t height = reference.Height;
    const bool parallel = std::int64_t(reference.Width) * reference.Height >= ParallelPixels;
#pragma omp parallel for schedule(dynamic, 32) reduction(+ : sums[:counts]) if (parallel)
    for (std::int32_t y = 0; y < height; ++y) {
        for (int c = 0; c < counts; ++c) {
            const TThresholdBitmap& frame = *frames[c / 9];
            const int dx = centreDx[c / 9] + (c % 3) - 1, dy = centreDy[c / 9] + (c % 9) / 3 - 1;
            if (y + dy < 0 || y + dy >= frame.Height) continue;
            const std::int32_t x0 = std::max(0, -dx), x1 = std::min(reference.Width, frame.Width - dx);
            if (x0 < x1) sums[c] += RowDifferences(reference, frame, dx, dy, y, x0, x1);
        }
    }
    for (int c = 0; c < counts; ++c) out[c] = totals[std::size_t(c)];
}

std::int64_t ShiftedDifferences(const TThresholdBitmap& reference, const TThresholdBitmap& frame, int dx, int dy) {
    const std::int32_t x0 = std::max(0, -dx), x1 = std::min(reference.Width, frame.Width - dx);
    const std::int32_t y0 = std::max(0, -dy), y1 = std::min(reference.Height, frame.Height - dy);
    if (x0 >= x1 || y0 >= y1) return 0;
    std::int64_t differences = 0;
#pragma omp parallel for schedule(dynamic, 32) reduction(+ : differences) \
    if (std::int64_t(x1 - x0) * (y1 - y0) >= ParallelPixels)
    for (std::int32_t y = y0; y < y1; ++y) differences += RowDifferences(reference, frame, dx, dy, y, x0, x1);
    return differences;
}

}  // namespace morvik
