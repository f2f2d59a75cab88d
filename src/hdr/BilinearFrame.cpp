#include "hdr/BilinearFrame.h"

#include <algorithm>
#include <cmath>

namespace morvik {

namespace {

// A position in 1/256 pixel split into the whole pixel (within 0 .. side - 1) and the fraction.
void Split(double position, std::int32_t side, std::int32_t& whole, std::int32_t& next, int& fraction) {
    const double scaled = std::clamp(std::floor(position * 256.0 + 0.5), 0.0, double(side - 1) * 256.0);
    const std::int64_t fixed = std::int64_t(scaled);
    whole = std::int32_t(fixed >> 8);
    fraction = int(fixed & 255);
    next = std::min(whole + 1, side - 1);
}

}  // namespace

void ResampleFrame(TUniversalBmpBase<unsigned char>& picture, const TFrameTransform& transform, std::int32_t left,
                   std::int32_t top, std::int32_t width, std::int32_t height) {
    const std::int32_t frameWidth = picture.Width, frameHeight = picture.Height;
    const TFrameMapping m(transform, frameWidth, frameHeight);
    TUniversalBmpBase<unsigned char> out;
    out.Allocate(width, height, 3, 0, 0);
#pragma omp parallel for schedule(static) if (std::int64_t(width) * height >= (std::int64_t(1) << 16))
    for (std::int32_t y = 0; y < height; ++y) {
        unsigned char* row = out.Data + std::size_t(y) * std::size_t(width) * 3;
        const double py = double(top + y);
        for (std::int32_t x = 0; x < width; ++x) {
            const double px = double(left + x);
            std::int32_t x0, x1, y0, y1;
            int fx, fy;
            Split(m.X(px, py), frameWidth, x0, x1, fx);
            Split(m.Y(px, py), frameHeight, y0, y1, fy);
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
