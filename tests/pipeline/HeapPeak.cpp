// Under AddressSanitizer the sanitizer's own allocation hooks report every block; otherwise the
// C allocation functions are replaced by ones that forward to the C library's allocator and
// count the usable size of every block (C++ allocations go through them too).
#include "HeapPeak.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// The replacement functions further down are compiled only when this stays undefined, so just one
// of the two counting methods is ever in the program.
#define MORVIK_HEAP_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test has an #if of its own because a preprocessor without __has_feature could not
// parse the call, even behind a defined() check on the same line.
#define MORVIK_HEAP_HOOKS 1
#endif
#endif

#if defined(MORVIK_HEAP_HOOKS)
// The sanitizer runtime's allocator interface (not every compiler installs its header).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                              void (*onFree)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace {

// Both counters are constant-initialized, so allocations made before other static objects are
// constructed can already use them.
std::atomic<std::int64_t> held{0};
std::atomic<std::int64_t> peak{0};

void Add(std::int64_t bytes) {
    const std::int64_t now = held.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    std::int64_t seen = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, and the loop ends once some thread has stored a peak of at
    // least now. With 100 held and a peak of 120, adding 50 gives 150, which replaces 120.
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

void Remove(std::int64_t bytes) { held.fetch_sub(bytes, std::memory_order_relaxed); }

}  // namespace

#if defined(MORVIK_HEAP_HOOKS)

namespace {

void OnMalloc(const volatile void* p, std::size_t size) {
    if (p != nullptr) Add(std::int64_t(size));
}
void OnFree(const volatile void* p) {
    if (p != nullptr) Remove(std::int64_t(__sanitizer_get_allocated_size(p)));
}
// Initializing this constant is what installs the hooks. The runtime returns 0 when it cannot take
// them, and HeapPeakAvailable() then reports false.
const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;

}  // namespace

namespace morvik::testing {
bool HeapPeakAvailable() { return installed; }
}  // namespace morvik::testing

#else

extern "C" {
// These glibc entry points bypass the replacements below; calling malloc from inside the replaced
// malloc would recurse without end.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

// Adds the usable size rather than the requested one, because free() can ask for nothing else and
// the two must cancel out. A failed allocation passes through uncounted.
void* Counted(void* p) {
    if (p != nullptr) Add(std::int64_t(malloc_usable_size(p)));
    return p;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) { return Counted(__libc_malloc(size)); }
void* calloc(std::size_t count, std::size_t size) { return Counted(__libc_calloc(count, size)); }
void free(void* p) {
    // The size has to be read before the block is released.
    if (p != nullptr) Remove(std::int64_t(malloc_usable_size(p)));
    __libc_free(p);
}
void* realloc(void* p, std::size_t size) {
    // Read up front, since p may no longer be valid after the call.
    const std::int64_t before = p != nullptr ? std::int64_t(malloc_usable_size(p)) : 0;
    void* q = __libc_realloc(p, size);
    // A null result with a non-zero size means failure: the old block still exists and must stay
    // counted. Removing before adding also keeps both sizes from entering the peak together.
    if (q != nullptr || size == 0) Remove(before);  // the old block is gone
    return Counted(q);
}
void* memalign(std::size_t alignment, std::size_t size) { return Counted(__libc_memalign(alignment, size)); }
void* aligned_alloc(std::size_t alignment, std::size_t size) { return Counted(__libc_memalign(alignment, size)); }
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    // A power of two shares no bit with its predecessor: 16 & 15 is 0, while 24 & 23 is 16 and is
    // refused.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = Counted(p);
    return 0;
}
void* valloc(std::size_t size) { return Counted(__libc_memalign(4096, size)); }
// Rounds up to whole 4096-byte pages: 1 becomes 4096, 4096 stays, 4097 becomes 8192.
void* pvalloc(std::size_t size) { return Counted(__libc_memalign(4096, (size + 4095) / 4096 * 4096)); }

}  // extern "C"

namespace morvik::testing {
bool HeapPeakAvailable() { return true; }
}  // namespace morvik::testing

#endif

namespace morvik::testing {

std::int64_t HeapBytes() { return held.load(); }
// The peak restarts at the held total, not at zero, so a caller wanting only the growth subtracts
// HeapBytes() taken at the mark.
void ResetHeapPeak() { peak.store(held.load()); }
std::int64_t HeapPeakBytes() { return peak.load(); }

}  // namespace morvik::testing
