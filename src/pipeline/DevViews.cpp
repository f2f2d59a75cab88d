/*
 * Paints planes of floats as grey pictures. Both views first scan the whole plane for its
 * extremes, derive one scale from them and then map each row, so no pixel can be written before
 * the scan ends. The difference view needs a bitmap already sized to the planes and puts its
 * legend on last, while the raw view sizes the bitmap itself.
 */
#include "pipeline/DevViews.h"

#include <algorithm>
#include <cstdio>

#include "planes/FloatErrors.h"

namespace morvik {
namespace {

// All three bytes of the pixel get the same value, so the channel order does not matter.
void PutGrey(TBitmap24& bitmap, int x, int y, unsigned char g) {
    if (x < 0 || y < 0 || x >= bitmap.Width || y >= bitmap.Height) return;  // never outside the rows
    unsigned char* p = bitmap.ScanLine(y) + 3 * x;
    p[0] = p[1] = p[2] = g;
}

// Fills [left, right) x [top, bottom), clipped to the bitmap.
void FillGrey(TBitmap24& bitmap, int left, int top, int right, int bottom, unsigned char g) {
    // Clipping happens per pixel in PutGrey, so a legend that reaches past a small bitmap loses
    // only the outside part.
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) PutGrey(bitmap, x, y, g);
}

// The legend: a black frame around a 128 x 40 interior holding two grey bars, the upper one
// from grey 128 down to 1 (negative differences), the lower one from 128 up to 255.
void DrawLegend(TBitmap24& bitmap) {
    const int w = bitmap.Width, h = bitmap.Height;
    // Measured from the bottom right corner: 130 x 42 pixels, one pixel of frame on each side of
    // the interior.
    const int left = w - 176, top = h - 51, right = w - 46, bottom = h - 9;
    FillGrey(bitmap, left, top, right, bottom, 255);
    FillGrey(bitmap, left, top, right, top + 1, 0);
    FillGrey(bitmap, left, bottom - 1, right, bottom, 0);
    FillGrey(bitmap, left, top, left + 1, bottom, 0);
    FillGrey(bitmap, right - 1, top, right, bottom, 0);
    // One column per step: the upper bar goes from 128 to 1, the lower from 128 to 255.
    for (int i = 0; i < 128; ++i) {
        FillGrey(bitmap, w - 175 + i, h - 50, w - 174 + i, h - 30, static_cast<unsigned char>(128 - i));
        FillGrey(bitmap, w - 175 + i, h - 30, w - 174 + i, h - 10, static_cast<unsigned char>(128 + i));
    }
}

}  // namespace

bool DrawDifference(const TUniversalBmpBase<float>& reference, const TUniversalBmpBase<float>& filtered,
                    double range, TBitmap24& bitmap, float& relative) {
    // All refusals come before the first write, so a false return leaves both bitmap and
    // `relative` as they were.
    if (range == 0.0) return false;
    if (reference.Width != filtered.Width || reference.Height != filtered.Height) return false;
    if (bitmap.Width != filtered.Width || bitmap.Height != filtered.Height) return false;
    if (reference.Data == nullptr || filtered.Data == nullptr) return false;
    const int w = filtered.Width, h = filtered.Height;
    const std::int64_t n = std::int64_t(w) * h;
    // Starting at zero ignores negative differences, and a not-a-number difference never replaces
    // the maximum.
    float maxDiff = 0.0f;
    for (std::int64_t i = 0; i < n; ++i) maxDiff = std::max(maxDiff, reference.Data[i] - filtered.Data[i]);
    const float rel = float(double(maxDiff) / range);
    // Divides before any row is written, so a zero maxDiff raises while the picture is still
    // unchanged.
    const float scale = CheckedDivide(127.0f, maxDiff);
    for (int y = 0; y < h; ++y) {
        const float* r = reference.Data + std::int64_t(y) * w;
        const float* f = filtered.Data + std::int64_t(y) * w;
        unsigned char* out = bitmap.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            // With maxDiff 0.5 the scale is 254: a difference of 0.5 gives 255, and -0.25 gives
            // 64.5, stored as 64.
            double v = 128.0 + double(scale) * (double(r[x]) - double(f[x]));
            if (v > 255.0) v = 255.0;
            // The negated test also catches not-a-number, which must not reach the integer
            // conversion.
            if (!(v >= 0.0)) v = 0.0;
            out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = static_cast<unsigned char>(int(v));
        }
    }
    DrawLegend(bitmap);
    relative = rel;
    return true;
}

std::string DifferenceLabel(float relative) {
    char number[64];
    std::snprintf(number, sizeof number, "%1.1f", double(relative * 100.0f));
    return std::string("\xC2\xB1") + number + "%";
}

void DrawRawView(const TUniversalBmpBase<float>& filtered, TBitmap24& bitmap) {
    if (filtered.Data == nullptr) return;
    bitmap.SetSize(filtered.Width, filtered.Height);
    const int w = filtered.Width, h = filtered.Height;
    const std::int64_t n = std::int64_t(w) * h;
    // Leaves before Data[0] is read; the bitmap has already taken the empty size.
    if (n == 0) return;
    float lowest = filtered.Data[0], highest = filtered.Data[0];
    for (std::int64_t i = 0; i < n; ++i) {
        lowest = std::min(lowest, filtered.Data[i]);
        highest = std::max(highest, filtered.Data[i]);
    }
    // With 255.99 each grey level covers a nearly equal share of the span; with 255 only the
    // maximum itself would reach white.
    const float scale = float(CheckedDivide(255.99, double(highest) - double(lowest)));
    for (int y = 0; y < h; ++y) {
        const float* in = filtered.Data + std::int64_t(y) * w;
        unsigned char* out = bitmap.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            float g = (in[x] - lowest) * scale;
            if (!(g >= 0.0f)) g = 0.0f;
            if (g > 255.0f) g = 255.0f;
            out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = static_cast<unsigned char>(int(g));
        }
    }
}

}  // namespace morvik
