/*
 * Stores a plane of floats as a binary file and reads it back: width and height as 32-bit
 * little-endian integers, then 4 bytes per value, row after row without padding. Both directions
 * use the same pair of byte helpers, so the file does not depend on the machine's byte order.
 * Failed file operations are reported by returning false.
 */
#include "output/ReferenceFile.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace morvik {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

void PutLittleEndian32(unsigned char* out, std::uint32_t v) {
    out[0] = static_cast<unsigned char>(v);
    out[1] = static_cast<unsigned char>(v >> 8);
    out[2] = static_cast<unsigned char>(v >> 16);
    out[3] = static_cast<unsigned char>(v >> 24);
}

std::uint32_t GetLittleEndian32(const unsigned char* in) {
    // Each byte is widened before its shift, so a top byte of 0x80 or more never reaches the sign
    // bit of an int.
    return std::uint32_t(in[0]) | std::uint32_t(in[1]) << 8 | std::uint32_t(in[2]) << 16 |
           std::uint32_t(in[3]) << 24;
}

}  // namespace

bool SaveReferenceFile(const std::string& fileName, const TUniversalBmpBase<float>& plane) {
    if (plane.Width == 0 || plane.Data == nullptr || fileName.empty()) return false;
    File file(std::fopen(fileName.c_str(), "wb"));
    if (!file) return false;
    unsigned char header[8];
    PutLittleEndian32(header, std::uint32_t(plane.Width));
    PutLittleEndian32(header + 4, std::uint32_t(plane.Height));
    if (std::fwrite(header, 1, sizeof header, file.get()) != sizeof header) return false;
    // Values row by row through the plane's own addressing, converted to little-endian.
    std::vector<unsigned char> row(std::size_t(plane.Width) * 4);
    for (int y = 0; y < plane.Height; ++y) {
        for (int x = 0; x < plane.Width; ++x) {
            std::uint32_t bits;
            // Copies the bit pattern rather than converting the number, so every float is kept
            // exactly.
            std::memcpy(&bits, plane.Pixel(x, y), 4);
            PutLittleEndian32(&row[std::size_t(x) * 4], bits);
        }
        if (std::fwrite(row.data(), 1, row.size(), file.get()) != row.size()) return false;
    }
    // Closing writes out what is still buffered, so its result counts too; release() keeps the
    // deleter from closing the file again.
    return std::fclose(file.release()) == 0;
}

bool LoadReferenceFile(const std::string& fileName, TUniversalBmpBase<float>& plane) {
    if (fileName.empty()) return false;
    File file(std::fopen(fileName.c_str(), "rb"));
    if (!file) return false;
    unsigned char header[8];
    if (std::fread(header, 1, sizeof header, file.get()) != sizeof header) return false;
    // A stored size above 2147483647 turns negative here and is refused by the test for less than
    // 1.
    const std::int32_t width = std::int32_t(GetLittleEndian32(header));
    const std::int32_t height = std::int32_t(GetLittleEndian32(header + 4));
    // A header is trusted only as far as it describes a plane of the data model that the
    // file actually holds: anything else is refused before a byte is allocated.
    if (width < 1 || height < 1 || CompactPlaneBytes(width, height, 1, 4) < 0) return false;
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return false;
    const long size = std::ftell(file.get());
    // A 3 x 2 plane needs 8 + 24 = 32 bytes; a longer file is accepted and its tail ignored. The
    // product is taken in 64 bits.
    if (size < 0 || std::int64_t(size) < 8 + std::int64_t(width) * height * 4) return false;
    if (std::fseek(file.get(), 8, SEEK_SET) != 0) return false;

    // Filled apart from the caller's plane, which therefore stays as it was when the read fails.
    TUniversalBmpBase<float> loaded;
    loaded.Allocate(width, height, 1, 0, 0);
    const std::size_t count = std::size_t(width) * std::size_t(height);
    if (std::fread(loaded.Data, 4, count, file.get()) != count) return false;
    auto* bytes = reinterpret_cast<unsigned char*>(loaded.Data);
    for (std::size_t i = 0; i < count; ++i) {
        // Converted in place: the four bytes are all read before they are overwritten.
        const std::uint32_t bits = GetLittleEndian32(bytes + 4 * i);
        std::memcpy(bytes + 4 * i, &bits, 4);
    }
    plane.TakeOver(loaded);
    return true;
}

}  // namespace morvik
