#include "hdr/MedianThresholdBitmap.h"

#include <algorithm>

namespace morvik {

TGreyPlane GreyOf(const TUniversalBmpBase<unsigned char>& rgb) {
    TGreyPlane grey;
    grey.Width = rgb.Width;
    grey.Height = rgb.Height;
    grey.Values.resize(std::size_t(rgb.Width) * std::size_t(rgb.Height));
#pragma omp parallel for schedule(static)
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
#pragma omp parallel for schedule(static)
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
    std::int64_t histogram[256] = {};
    for (const std::uint8_t v : grey.Values) ++histogram[v];
    const std::int64_t count = std::int64_t(grey.Values.size());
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
    for (std::size_t i = 0; i < grey.Values.size(); ++i) {
        const int v = grey.Values[i];
        bitmap.Above[i] = v > median ? 1 : 0;
        bitmap.Trusted[i] = (v > median + MedianExclusion || v < median - MedianExclusion) ? 1 : 0;
        trusted += bitmap.Trusted[i];
    }
    bitmap.TrustedCount = trusted;
    return bitmap;
}

std::int64_t ShiftedDifferences(const TThresholdBitmap& reference, const TThresholdBitmap& frame, int dx, int dy) {
    const std::int32_t x0 = std::max(0, -dx), x1 = std::min(reference.Width, frame.Width - dx);
    const std::int32_t y0 = std::max(0, -dy), y1 = std::min(reference.Height, frame.Height - dy);
    if (x0 >= x1 || y0 >= y1) return 0;
    std::int64_t differences = 0;
#pragma omp parallel for schedule(static) reduction(+ : differences)
    for (std::int32_t y = y0; y < y1; ++y) {
        const std::uint8_t* refAbove = reference.Above.data() + std::int64_t(y) * reference.Width;
        const std::uint8_t* refTrusted = reference.Trusted.data() + std::int64_t(y) * reference.Width;
        const std::int64_t f = std::int64_t(y + dy) * frame.Width + dx;
        const std::uint8_t* frameAbove = frame.Above.data() + f;
        const std::uint8_t* frameTrusted = frame.Trusted.data() + f;
        std::int64_t row = 0;
        for (std::int32_t x = x0; x < x1; ++x)
            row += (refAbove[x] ^ frameAbove[x]) & refTrusted[x] & frameTrusted[x];
        differences += row;
    }
    return differences;
}

}  // namespace morvik
