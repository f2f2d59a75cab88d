// The 24-bit picture that the preview shows and that saving writes: B, G, R bytes per pixel,
// row 0 on top, rows padded to a multiple of four bytes (so a window toolkit can show it and a
// BMP writer can write it without repacking).
#pragma once

#include <cstdint>
#include <vector>

#include "planes/UninitialisedAllocator.h"

namespace morvik {

using TPictureBytes = TUninitialisedBytes;

struct TBitmap24 {
    int Width = 0;
    int Height = 0;
    int Stride = 0;  // bytes per row, a multiple of 4
    TPictureBytes Bytes;

    // Resizes to width x height; the contents are then undefined (zero for new bytes).
    // Throws EPlaneTooLarge beyond the 32-bit data model.
    void SetSize(int width, int height);
    // Like SetSize, but new bytes are left as they come, for a caller that writes every byte
    // of every row, the padding included, before the bitmap is read. A size that the buffer
    // cannot hold takes a fresh buffer backed by huge pages, without the old bytes.
    void SetSizeForOverwrite(int width, int height);
    unsigned char* ScanLine(int y) { return Bytes.data() + std::size_t(y) * std::size_t(Stride); }
    const unsigned char* ScanLine(int y) const { return Bytes.data() + std::size_t(y) * std::size_t(Stride); }
    bool Empty() const { return Width == 0 || Height == 0; }
};

// Raises std::invalid_argument unless the bitmap's size, stride and bytes agree, as an encoder
// needs them to before it reads a row.
void CheckGeometry(const TBitmap24& bitmap);

}  // namespace morvik
