#include "output/Bitmap24.h"

#include <stdexcept>
#include <string>

#include "core/HugePages.h"
#include "planes/UniversalBmp.h"

namespace morvik {

namespace {

// Rows are padded to whole 32-bit words, as BMP files and window toolkits lay them out.
std::int64_t StrideFor(int width, int height) {
    const std::int64_t stride = (std::int64_t(width) * 3 + 3) / 4 * 4;
    if (width < 0 || height < 0 || CompactPlaneBytes(stride, height, 1, 1) < 0) {
        throw EPlaneTooLarge("picture of " + std::to_string(width) + " x " + std::to_string(height) +
                             " pixels is too large");
    }
    return stride;
}

}  // namespace

void TBitmap24::SetSize(int width, int height) {
    const std::int64_t stride = StrideFor(width, height);
    Bytes.resize(std::size_t(stride) * std::size_t(height), 0);
    Width = width;
    Height = height;
    Stride = int(stride);
}

void TBitmap24::SetSizeForOverwrite(int width, int height) {
    const std::int64_t stride = StrideFor(width, height);
    const std::size_t bytes = std::size_t(stride) * std::size_t(height);
    if (bytes > Bytes.capacity()) {
        // A larger bitmap gets a fresh buffer backed by huge pages, the old bytes not copied (they
        // are overwritten anyway): in pages of 4 KiB, the 72 MB of a 24 MP bitmap that the natural
        // render had written took 6.6 to 7.8 ms to free (15 threads), in huge pages under 1 ms.
        TPictureBytes fresh;
        fresh.reserve(bytes);
        AdviseHugePages(fresh.data(), bytes);
        Bytes.swap(fresh);
    }
    Bytes.resize(bytes);
    Width = width;
    Height = height;
    Stride = int(stride);
}

void CheckGeometry(const TBitmap24& bitmap) {
    if (bitmap.Width < 0 || bitmap.Height < 0 || std::int64_t(bitmap.Stride) < std::int64_t(bitmap.Width) * 3 ||
        bitmap.Bytes.size() < std::size_t(bitmap.Stride) * std::size_t(bitmap.Height))
        throw std::invalid_argument("24-bit picture with inconsistent geometry");
}

}  // namespace morvik
