// Image planes: the one pixel container that every algorithm of Morvik HDR works on.
//
// A plane is a rectangular grid of pixels; a pixel is `Channels` adjacent elements of T.
// Pixels and rows are placed by byte strides that may be negative, so that a plane can be a
// rotated or transposed view of another plane's buffer without moving a pixel. A plane either
// owns its buffer or merely points into one that another plane owns; ownership moves between
// planes by flipping `NotOwned` (TakeOver), which is how a temporary replaces a working plane.
//
// A plane holds no pointer to itself, so a plane record may be moved byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "core/HugePages.h"

namespace morvik {

// The largest byte count a plane buffer may have: sizes are signed 32-bit in the data model.
constexpr std::int64_t MaxPlaneBytes = 0x7fffffff;

// Thrown when a requested geometry cannot be represented by the 32-bit data model.
class EPlaneTooLarge : public std::length_error {
public:
    using std::length_error::length_error;
};

// Byte count of a compact plane of the given geometry, or -1 when it breaks the data model
// (negative sizes, or more than MaxPlaneBytes bytes).
inline std::int64_t CompactPlaneBytes(std::int64_t width, std::int64_t height, std::int64_t channels,
                                      std::int64_t elementSize) {
    if (width < 0 || height < 0 || channels < 0 || elementSize <= 0) return -1;
    const std::int64_t pixel = channels * elementSize;
    if (pixel > MaxPlaneBytes) return -1;
    if (width != 0 && pixel > MaxPlaneBytes / width) return -1;
    const std::int64_t row = width * pixel;
    if (height != 0 && row > MaxPlaneBytes / height) return -1;
    return row * height;
}

template <typename T>
class TUniversalBmpBase {
public:
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int32_t PixelStride = 0;
    std::int32_t RowStride = 0;
    std::int32_t Channels = 0;
    T* Data = nullptr;
    bool NotOwned = false;

    TUniversalBmpBase() = default;
    ~TUniversalBmpBase() { Release(); }

    // Planes are handed on with TakeOver, never copied implicitly: a copy would free twice.
    TUniversalBmpBase(const TUniversalBmpBase&) = delete;
    TUniversalBmpBase& operator=(const TUniversalBmpBase&) = delete;

    // Gives this plane a new owned, uninitialised buffer. Always frees and allocates afresh.
    // Throws EPlaneTooLarge when the geometry does not fit the 32-bit data model and
    // std::bad_alloc when memory runs out; the plane is left empty in both cases.
    void Allocate(std::int32_t width, std::int32_t height, std::int32_t channels,
                  std::int32_t minPixelStride, std::int32_t minRowStride) {
        Release();
        if (NotOwned) {  // a view keeps its fields on Release; it becomes an owner here
            Width = Height = 0;
            Data = nullptr;
            NotOwned = false;
        }
        // Each product is formed only once its factors are known to be at most 2^31, so that
        // none of them can overflow 64 bits, whatever the arguments.
        const std::int64_t natural = std::int64_t(channels) * std::int64_t(sizeof(T));
        const std::int64_t pixel = minPixelStride > natural ? minPixelStride : natural;
        bool fits = width >= 0 && height >= 0 && channels >= 0 && pixel <= MaxPlaneBytes;
        std::int64_t row = 0;
        std::int64_t bytes = 0;
        if (fits) {
            const std::int64_t compactRow = std::int64_t(width) * pixel;
            row = minRowStride > compactRow ? minRowStride : compactRow;
            fits = row <= MaxPlaneBytes;
        }
        if (fits) {
            bytes = row * std::int64_t(height);
            fits = bytes <= MaxPlaneBytes;
        }
        if (!fits) {
            throw EPlaneTooLarge("image of " + std::to_string(width) + " x " + std::to_string(height) + " x " +
                                 std::to_string(channels) + " elements is too large");
        }
        Channels = channels;
        PixelStride = std::int32_t(pixel);
        RowStride = std::int32_t(row);
        // Cache-line alignment costs nothing and lets the kernels use aligned vector loads.
        Data = reinterpret_cast<T*>(::operator new[](std::size_t(bytes), std::align_val_t{64}));
        AdviseHugePages(Data, std::size_t(bytes));  // before the first touch
        Width = width;
        Height = height;
        NotOwned = false;
    }

    // Frees an owned buffer and empties the plane; on a view (or an empty plane) does nothing.
    void Release() {
        if (!NotOwned && Data != nullptr) {
            ::operator delete[](reinterpret_cast<void*>(Data), std::align_val_t{64});
            Data = nullptr;
            Width = 0;
            Height = 0;
        }
    }

    // This plane becomes a view of source's pixels; source keeps the buffer.
    void ViewOf(const TUniversalBmpBase& source) {
        Release();
        Width = source.Width;
        Height = source.Height;
        PixelStride = source.PixelStride;
        RowStride = source.RowStride;
        Channels = source.Channels;
        Data = source.Data;
        NotOwned = true;
    }

    // This plane takes the buffer that source owned; source is left a view of it.
    void TakeOver(TUniversalBmpBase& source) {
        ViewOf(source);
        NotOwned = false;
        source.NotOwned = true;
    }

    // View turned 90 degrees counter-clockwise: view (x, y) is source (source.Width - 1 - y, x).
    void ViewRotatedLeft(const TUniversalBmpBase& source) {
        Release();
        Width = source.Height;
        Height = source.Width;
        Channels = source.Channels;
        Data = Offset(source.Data, std::int64_t(source.Width - 1) * source.PixelStride);
        PixelStride = source.RowStride;
        RowStride = -source.PixelStride;
        NotOwned = true;
    }

    // View turned 90 degrees clockwise: view (x, y) is source (y, source.Height - 1 - x).
    void ViewRotatedRight(const TUniversalBmpBase& source) {
        Release();
        Width = source.Height;
        Height = source.Width;
        Channels = source.Channels;
        Data = Offset(source.Data, std::int64_t(source.Height - 1) * source.RowStride);
        PixelStride = -source.RowStride;
        RowStride = source.PixelStride;
        NotOwned = true;
    }

    // View with rows and columns exchanged: view (x, y) is source (y, x).
    void ViewTransposed(const TUniversalBmpBase& source) {
        Release();
        Width = source.Height;
        Height = source.Width;
        PixelStride = source.RowStride;
        RowStride = source.PixelStride;
        Channels = source.Channels;
        Data = source.Data;
        NotOwned = true;
    }

    // Compact, owned copy of source's pixels in view order, whatever source's strides.
    void CopyFrom(const TUniversalBmpBase& source) {
        Allocate(source.Width, source.Height, source.Channels, 0, 0);
        const std::size_t pixelBytes = std::size_t(Channels) * sizeof(T);
        for (std::int32_t y = 0; y < Height; ++y) {
            unsigned char* out = reinterpret_cast<unsigned char*>(Row(y));
            const T* in = source.Row(y);
            for (std::int32_t x = 0; x < Width; ++x) {
                std::memcpy(out, in, pixelBytes);
                out += PixelStride;
                in = Offset(in, source.PixelStride);
            }
        }
    }

    // Address of element 0 of pixel (0, y) and of pixel (x, y).
    T* Row(std::int32_t y) const { return Offset(Data, std::int64_t(y) * RowStride); }
    T* Pixel(std::int32_t x, std::int32_t y) const {
        return Offset(Data, std::int64_t(y) * RowStride + std::int64_t(x) * PixelStride);
    }

    bool IsCompact() const {
        return PixelStride == std::int32_t(Channels * sizeof(T)) && RowStride == Width * PixelStride;
    }
    // Number of elements of a compact plane's buffer.
    std::size_t ElementCount() const { return std::size_t(Width) * std::size_t(Height) * std::size_t(Channels); }
    std::size_t ByteCount() const { return std::size_t(Height) * std::size_t(RowStride); }

private:
    template <typename P>
    static P* Offset(P* p, std::int64_t bytes) {
        if (p == nullptr) return p;  // views of an empty plane stay empty
        using Byte = std::conditional_t<std::is_const_v<P>, const unsigned char, unsigned char>;
        return reinterpret_cast<P*>(reinterpret_cast<Byte*>(p) + bytes);
    }
};

using TFloatPlane = TUniversalBmpBase<float>;
using TIntPlane = TUniversalBmpBase<int>;
using TBytePlane = TUniversalBmpBase<unsigned char>;

}  // namespace morvik
