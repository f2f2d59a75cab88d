// A 24-bit picture given as a way to draw its rows rather than as a bitmap: a writer that takes
// rows one band at a time (the JPEG encoder) asks for each band as it comes to it, so the whole
// picture is never held in memory at once.
#pragma once

#include <cstddef>
#include <functional>

#include "output/Bitmap24.h"

namespace morvik {

struct TPictureRows {
    int Width = 0;
    int Height = 0;
    // Draws rows [first, first + count) as B, G, R bytes, row first + i at bgr + i x stride (3 x
    // Width bytes each; what lies beyond them is left as it is). It is called from any thread, at
    // the same time for different rows, and each row's bytes must not depend on how the rows are
    // asked for.
    std::function<void(int first, int count, unsigned char* bgr, std::size_t stride)> Draw;
};

// The rows drawn into `bitmap` (resized to the picture; the rows' padding zeroed), in parallel.
void DrawInto(const TPictureRows& picture, TBitmap24& bitmap);

}  // namespace morvik
