// The natural look's render: each row's display-linear values (NaturalDisplayRow, or its AVX2
// form where UseAvx2() holds) and their sRGB codes into the bitmap as B, G, R.
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/CpuFeatures.h"
#include "tonemap/NaturalPlanes.h"
#include "tonemap/NaturalRenderRow.h"
#include "tonemap/NaturalToneMapPixel.h"
#include "tonemap/SrgbEncode.h"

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

double RenderNatural(const TNaturalLook& look, const TUniversalBmpBase<float>& radiance,
                     const TUniversalBmpBase<float>& logLuminance, const TUniversalBmpBase<float>& base,
                     TBitmap24& bitmap) {
    const auto start = std::chrono::steady_clock::now();
    if (!IsNaturalPlane(radiance, 3) || !SameSize(radiance, logLuminance))
        throw std::invalid_argument("the natural look needs compact radiance and log luminance of one size");
    TNaturalRowConstants k{ScanNatural(look, logLuminance, base), DetailOf(look), look.Contrast,
                           look.SaturationDark * look.Contrast, look.SaturationBright * look.Contrast, {}, {}};
    for (int c = 0; c < 3; ++c) {
        k.BalanceDark[c] = look.BalanceDark[c];
        k.BalanceBright[c] = look.BalanceBright[c];
    }
    const std::int32_t width = radiance.Width, height = radiance.Height;
    bitmap.SetSizeForOverwrite(width, height);
    const std::size_t rowBytes = std::size_t(width) * 3;
    // Every byte depends on its own pixel and the scan only: any split between threads gives the
    // same bitmap.
#pragma omp parallel
    {
        std::vector<float> values(rowBytes);
        TNaturalRowPlanes row{nullptr, nullptr, nullptr,
                              {values.data(), values.data() + width, values.data() + 2 * std::size_t(width)}};
        const float* const planes[3] = {row.Out[0], row.Out[1], row.Out[2]};
#pragma omp for schedule(dynamic, 16)
        for (std::int32_t y = 0; y < height; ++y) {
            const std::size_t first = std::size_t(y) * std::size_t(width);
            row.Rgb = radiance.Data + 3 * first;
            row.Log = logLuminance.Data + first;
            row.Base = base.Data + first;
            NaturalDisplayValues(k, row, width);
            unsigned char* line = bitmap.ScanLine(y);
            EncodeSrgbBgrRow(planes, width, line);
            std::memset(line + rowBytes, 0, std::size_t(bitmap.Stride) - rowBytes);
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace morvik
