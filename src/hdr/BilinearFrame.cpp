#include "hdr/BilinearFrame.h"

#include <algorithm>
#include <cmath>

#include "core/CpuFeatures.h"
#include "hdr/BilinearFrameAvx2.h"

namespace morvik {

namespace {

constexpr double FixedOne = 4294967296.0;  // 2^32: positions along a row in 32.32 fixed point

// A position in 32.32 fixed point rounded to 1/256 pixel, held within 0 .. side - 1, split into
// the whole pixel, the next one (within the side) and the fraction.
void Split(std::int64_t fixed, std::int32_t side, std::int32_t& whole, std::int32_t& next, int& fraction) {
    const std::int64_t rounded = std::clamp<std::int64_t>((fixed + (std::int64_t(1) << 23)) >> 24, 0,
                                                          std::int64_t(side - 1) * 256);
    whole = std::int32_t(rounded >> 8);
    fraction = int(rounded & 255);
    next = std::min(whole + 1, side - 1);
}

std::int64_t ToFixed(double v) { return std::int64_t(std::floor(v * FixedOne + 0.5)); }

}  // namespace

void ResampleFrame(TUniversalBmpBase<unsigned char>& picture, const TFrameTransform& transform, std::int32_t left,
                   std::int32_t top, std::int32_t width, std::int32_t height) {
    const std::int32_t frameWidth = picture.Width, frameHeight = picture.Height;
    const TFrameMapping m(transform, frameWidth, frameHeight);
    const std::int64_t stepX = ToFixed(m.Cos), stepY = ToFixed(m.Sin);  // along a row: d q / d px
    // Where UseAvx2() holds, the first pixels of each row eight at a time (BilinearFrameAvx2.h),
    // on a frame of compact pixels in rows that go down.
    const bool vector = UseAvx2() && picture.PixelStride == 3 && picture.RowStride >= 3 * frameWidth && frameHeight > 0;
    TUniversalBmpBase<unsigned char> out;
    out.Allocate(width, height, 3, 0, 0);
#pragma omp parallel for schedule(static) if (std::int64_t(width) * height >= (std::int64_t(1) << 16))
    for (std::int32_t y = 0; y < height; ++y) {
        unsigned char* row = out.Data + std::size_t(y) * std::size_t(width) * 3;
        const double py = double(top + y);
        const std::int64_t startX = ToFixed(m.X(double(left), py)), startY = ToFixed(m.Y(double(left), py));
        std::int32_t x = 0;
        if (vector)
            x = ResampleRowAvx2(reinterpret_cast<const std::uint8_t*>(picture.Data), frameWidth, frameHeight,
                                picture.RowStride, startX, startY, stepX, stepY, row, width);
        for (; x < width; ++x) {
            std::int32_t x0, x1, y0, y1;
            int fx, fy;
            Split(startX + std::int64_t(x) * stepX, frameWidth, x0, x1, fx);
            Split(startY + std::int64_t(x) * stepY, frameHeight, y0, y1, fy);
            const unsigned char* a = picture.Pixel(x0, y0);
            const unsigned char* b = picture.Pixel(x1, y0);
            const unsigned char* c = picture.Pixel(x0, y1);
            const unsigned char* d = picture.Pixel(x1, y1);
            const int wa = (256 - fx) * (256 - fy), wb = fx * (256 - fy), wc = (256 - fx) * fy, wd = fx * fy;
            for (int ch = 0; ch < 3; ++ch)
                row[3 * x + ch] = (unsigned char)((wa * a[ch] + wb * b[ch] + wc * c[ch] + wd * d[ch] + 32768) >> 16);
        }
    }
    picture.TakeOver(out);
}

}  // namespace morvik
