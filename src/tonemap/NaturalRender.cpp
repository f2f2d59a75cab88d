// The natural look's render: each row's display-linear values (NaturalDisplayRow, or its AVX2
// form where UseAvx2() holds), and their sRGB codes as B, G, R straight from the pixels
// (NaturalCodeRow, or its AVX2 form), drawn by TNaturalRender for any rows and by RenderNatural
// into the whole bitmap.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "core/CpuFeatures.h"
#include "tonemap/NaturalPlanes.h"
#include "tonemap/NaturalRender.h"
#include "tonemap/NaturalRenderRow.h"
#include "tonemap/NaturalToneMapPixel.h"
#include "tonemap/SrgbEncode.h"
#include "tonemap/SrgbEncodeExp2.h"

namespace morvik {

void NaturalDisplayRow(const TNaturalRowConstants& k, const TNaturalRowPlanes& row, std::int32_t from,
                       std::int32_t to) {
    for (std::int32_t x = from; x < to; ++x) {
        float out[3];
        DisplayPixel(k, row.Rgb + 3 * std::size_t(x), row.Log[x], row.Base[x], out);
        for (int c = 0; c < 3; ++c) row.Out[c][x] = out[c];
    }
}

void NaturalDisplayValues(const TNaturalRowConstants& k, const TNaturalRowPlanes& row, std::int32_t width) {
    NaturalDisplayRow(k, row, UseAvx2() ? NaturalDisplayRowAvx2(k, row, width) : 0, width);
}

void NaturalCodeRow(const TNaturalRowConstants& k, const TNaturalRowSource& row, std::int32_t from, std::int32_t to,
                    unsigned char* bgr) {
    bool unitBalance = true;
    for (int c = 0; c < 3; ++c) unitBalance = unitBalance && k.BalanceDark[c] == 1.0f && k.BalanceBright[c] == 1.0f;
    if (unitBalance) {
        // The balance 1 v + 1 w is exactly 1 for every w in 0 .. 1 (and NaN only where the exponent
        // is NaN as well), so each value is PolyExp2 of its exponent, whose code the table gives.
        const TSrgbExp2Table& table = SrgbExp2Table();
        for (std::int32_t x = from; x < to; ++x) {
            float exponent[3], darkness, brightness;
            PixelExponents(k, row.Rgb + 3 * std::size_t(x), row.Log[x], row.Base[x], exponent, darkness, brightness);
            for (int c = 0; c < 3; ++c) bgr[3 * std::size_t(x) + std::size_t(2 - c)] = SrgbExp2CodeOf(table, exponent[c]);
        }
        return;
    }
    // In pieces small enough to stay in the first-level cache: the values of a piece, then their
    // codes (two plain loops run faster than one that does both per pixel).
    constexpr std::int32_t Piece = 256;
    float values[3][Piece];
    const TSrgbTable& table = SrgbTable();
    for (std::int32_t x0 = from; x0 < to; x0 += Piece) {
        const std::int32_t count = std::min(Piece, to - x0);
        for (std::int32_t i = 0; i < count; ++i) {
            const std::size_t x = std::size_t(x0 + i);
            float out[3];
            DisplayPixel(k, row.Rgb + 3 * x, row.Log[x], row.Base[x], out);
            for (int c = 0; c < 3; ++c) values[c][i] = out[c];
        }
        unsigned char* line = bgr + 3 * std::size_t(x0);
        for (std::int32_t i = 0; i < count; ++i)
            for (int c = 0; c < 3; ++c) line[3 * std::size_t(i) + std::size_t(2 - c)] = SrgbCodeOf(table, values[c][i]);
    }
}

void NaturalCodes(const TNaturalRowConstants& k, const TNaturalRowSource& row, std::int32_t width, unsigned char* bgr) {
    NaturalCodeRow(k, row, UseAvx2() ? NaturalCodeRowAvx2(k, row, width, bgr) : 0, width, bgr);
}

TNaturalRender::TNaturalRender(const TNaturalLook& look, const TUniversalBmpBase<float>& radiance,
                               const TUniversalBmpBase<float>& logLuminance, const TUniversalBmpBase<float>& base) {
    if (!IsNaturalPlane(radiance, 3) || !SameSize(radiance, logLuminance))
        throw std::invalid_argument("the natural look needs compact radiance and log luminance of one size");
    Constants_ = {ScanNatural(look, logLuminance, base), DetailOf(look), look.Contrast,
                  look.SaturationDark * look.Contrast, look.SaturationBright * look.Contrast, {}, {}};
    for (int c = 0; c < 3; ++c) {
        Constants_.BalanceDark[c] = look.BalanceDark[c];
        Constants_.BalanceBright[c] = look.BalanceBright[c];
    }
    Radiance_ = radiance.Data;
    Log_ = logLuminance.Data;
    Base_ = base.Data;
    Width_ = radiance.Width;
    Height_ = radiance.Height;
}

void TNaturalRender::Rows(std::int32_t first, std::int32_t count, unsigned char* bgr, std::size_t stride) const {
    for (std::int32_t y = first; y < first + count; ++y) {
        const std::size_t pixel = std::size_t(y) * std::size_t(Width_);
        const TNaturalRowSource row{Radiance_ + 3 * pixel, Log_ + pixel, Base_ + pixel};
        NaturalCodes(Constants_, row, Width_, bgr + std::size_t(y - first) * stride);
    }
}

double RenderNatural(const TNaturalLook& look, const TUniversalBmpBase<float>& radiance,
                     const TUniversalBmpBase<float>& logLuminance, const TUniversalBmpBase<float>& base,
                     TBitmap24& bitmap) {
    const auto start = std::chrono::steady_clock::now();
    const TNaturalRender render(look, radiance, logLuminance, base);
    const std::int32_t width = render.Width(), height = render.Height();
    bitmap.SetSizeForOverwrite(width, height);
    const std::size_t rowBytes = std::size_t(width) * 3;
    // Every byte depends on its own pixel and the scan only: any split between threads gives the
    // same bitmap.
#pragma omp parallel for schedule(dynamic, 16)
    for (std::int32_t y = 0; y < height; ++y) {
        unsigned char* line = bitmap.ScanLine(y);
        render.Rows(y, 1, line, std::size_t(bitmap.Stride));
        std::memset(line + rowBytes, 0, std::size_t(bitmap.Stride) - rowBytes);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace morvik
