/*
 * Builds a whole 24-bit BMP file in one buffer: after the geometry check and the size limit, a
 * 54-byte header is written field by field, then the picture's rows are copied in reverse order
 * behind it.
 */
#include "output/BmpWriter.h"

#include <cstdint>
#include <cstring>

#include "planes/UniversalBmp.h"

namespace morvik {

namespace {

constexpr std::uint32_t BmpHeaderBytes = 14 + 40;  // BITMAPFILEHEADER + BITMAPINFOHEADER

// Stores the low byte first, as BMP asks, whatever the host's byte order; going byte by byte also
// allows the header's unaligned offsets, such as 2 and 10.
void Put16(unsigned char* at, std::uint16_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

void Put32(unsigned char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

std::vector<unsigned char> EncodeBmp(const TBitmap24& bitmap) {
    CheckGeometry(bitmap);
    const std::size_t width = std::size_t(bitmap.Width);
    const std::size_t height = std::size_t(bitmap.Height);
    // Worked out anew, not taken from Stride, which CheckGeometry lets be larger. A width of 3
    // gives 9 bytes, padded to 12.
    const std::size_t rowBytes = (width * 3 + 3) / 4 * 4;
    const std::size_t imageBytes = rowBytes * height;
    if (imageBytes > std::size_t(MaxPlaneBytes) - BmpHeaderBytes)
        throw EPlaneTooLarge("picture too large for a BMP file");
    const std::uint32_t fileBytes = std::uint32_t(BmpHeaderBytes + imageBytes);

    std::vector<unsigned char> out(fileBytes, 0);
    unsigned char* h = out.data();
    h[0] = 'B';
    h[1] = 'M';
    Put32(h + 2, fileBytes);
    Put32(h + 6, 0);                      // reserved
    Put32(h + 10, BmpHeaderBytes);        // offset of the pixel rows
    Put32(h + 14, 40);                    // size of BITMAPINFOHEADER
    Put32(h + 18, std::uint32_t(width));
    Put32(h + 22, std::uint32_t(height));  // positive: rows are stored bottom-up
    Put16(h + 26, 1);                     // planes
    Put16(h + 28, 24);                    // bits per pixel
    Put32(h + 30, 0);                     // BI_RGB, uncompressed
    Put32(h + 34, std::uint32_t(imageBytes));
    // Resolution and palette fields stay 0.

    for (std::size_t y = 0; y < height; ++y) {
        // The top row goes last: with height 2 and rowBytes 12, row 0 lands at 66 and row 1 at 54.
        unsigned char* row = h + BmpHeaderBytes + (height - 1 - y) * rowBytes;
        std::memcpy(row, bitmap.ScanLine(int(y)), width * 3);  // the padding stays 0
    }
    return out;
}

}  // namespace morvik
