// The 24-bit picture as an uncompressed BMP file.
#pragma once

#include <vector>

#include "output/Bitmap24.h"

namespace morvik {

// Uncompressed 24-bit BMP (BITMAPINFOHEADER, bottom-up rows) of the whole bitmap, in memory.
std::vector<unsigned char> EncodeBmp(const TBitmap24& bitmap);

}  // namespace morvik
