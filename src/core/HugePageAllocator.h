// An allocator for large buffers written by many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include <sys/mman.h>

namespace morvik {

// Buffers of at least a huge page (2 MiB) are placed on whole huge pages and backed by them where
// the kernel allows (MADV_HUGEPAGE); smaller ones come from operator new. Elements are left
// uninitialised when a vector grows without a value, for buffers written in full before they are
// read. Many threads writing neighbouring rows of a fresh buffer of small pages each take the
// lock of the same page table at every fault: on 15 threads that lock took more time than
// packing the alignment's bitmaps into the buffer. With huge pages a 3 MB buffer takes two faults.
template <typename T>
struct THugePageAllocator {
    using value_type = T;
    static constexpr std::size_t HugePage = std::size_t(1) << 21;

    THugePageAllocator() = default;
    template <typename U>
    THugePageAllocator(const THugePageAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < HugePage) return static_cast<T*>(::operator new(bytes));
        const std::size_t whole = (bytes + HugePage - 1) & ~(HugePage - 1);
        void* p = std::aligned_alloc(HugePage, whole);
        if (p == nullptr) throw std::bad_alloc();
        ::madvise(p, whole, MADV_HUGEPAGE);
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) < HugePage)
            ::operator delete(p);
        else
            std::free(p);
    }
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <typename U>
    bool operator==(const THugePageAllocator<U>&) const noexcept {
        return true;
    }
    template <typename U>
    bool operator!=(const THugePageAllocator<U>&) const noexcept {
        return false;
    }
};

}  // namespace morvik
