/*
 * Fills a bitmap from a picture that only knows how to draw its rows, sharing bands of 16 rows
 * among the OpenMP threads.
 */
#include "output/PictureRows.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

namespace morvik {

void DrawInto(const TPictureRows& picture, TBitmap24& bitmap) {
    bitmap.SetSizeForOverwrite(picture.Width, picture.Height);
    constexpr int BandRows = 16;
    // Rounded up: a height of 40 gives 3 bands, the last of 8 rows.
    const int bands = (picture.Height + BandRows - 1) / BandRows;
    const std::size_t rowBytes = std::size_t(picture.Width) * 3;
    const std::size_t stride = std::size_t(bitmap.Stride);
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(bands));
#pragma omp parallel for schedule(dynamic)
    for (int b = 0; b < bands; ++b) {
        try {
            const int first = b * BandRows;
            const int count = std::min(BandRows, picture.Height - first);
            picture.Draw(first, count, bitmap.ScanLine(first), stride);
            for (int y = first; y < first + count; ++y)
                std::memset(bitmap.ScanLine(y) + rowBytes, 0, stride - rowBytes);
        } catch (...) {
            // An exception must not leave an OpenMP loop, so each band keeps its own; the lowest
            // failed band's is rethrown once the loop has ended.
            errors[std::size_t(b)] = std::current_exception();
        }
    }
    for (const std::exception_ptr& error : errors)
        if (error) std::rethrow_exception(error);
}

}  // namespace morvik
