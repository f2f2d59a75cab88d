// Replaces the aligned array forms of operator new and delete, which only the planes use.
#include "AllocationTracker.h"

#include <cstdlib>
#include <new>
#include <unordered_set>

namespace {

// Built on first use, so an allocation during static initialisation finds it ready. The set's own
// nodes come from the plain operator new, so inserting does not recurse into the replacement
// below.
std::unordered_set<const void*>& LiveBuffers() {
    static auto* live = new std::unordered_set<const void*>();  // outlives every plane
    return *live;
}
std::size_t allocations = 0;
std::size_t frees = 0;

}  // namespace

namespace morvik::testing {

bool IsLiveBuffer(const void* p) { return LiveBuffers().count(p) != 0; }
std::size_t AllocationCount() { return allocations; }
std::size_t FreeCount() { return frees; }

}  // namespace morvik::testing

void* operator new[](std::size_t size, std::align_val_t alignment) {
    const std::size_t a = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a multiple of the alignment: with 64, a request of 84 becomes 128 and 0
    // becomes 64.
    const std::size_t rounded = (size == 0 ? a : (size + a - 1) / a * a);
    void* p = std::aligned_alloc(a, rounded);
    if (p == nullptr) throw std::bad_alloc();
    LiveBuffers().insert(p);
    ++allocations;
    return p;
}

void operator delete[](void* p, std::align_val_t) noexcept {
    if (p == nullptr) return;
    // Erased before the free, since afterwards the address may belong to a new buffer.
    LiveBuffers().erase(p);
    ++frees;
    std::free(p);
}

void operator delete[](void* p, std::size_t, std::align_val_t alignment) noexcept { operator delete[](p, alignment); }
