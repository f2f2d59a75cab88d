// Buffers that are filled right after they are made.
#pragma once

#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace morvik {

// An allocator whose elements are left uninitialised when a vector grows without a value, for
// buffers that are written in full before they are read: zeroing a picture's worth of bytes from
// one thread costs more than a render on all cores, and zeroing a file's worth before reading
// the file into it about as much as the reading.
template <typename T>
struct TUninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = TUninitialisedAllocator<U>;
    };
    TUninitialisedAllocator() = default;
    template <typename U>
    TUninitialisedAllocator(const TUninitialisedAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Bytes that a vector leaves uninitialised when it grows.
using TUninitialisedBytes = std::vector<unsigned char, TUninitialisedAllocator<unsigned char>>;

}  // namespace morvik
