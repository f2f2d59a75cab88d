// Records the cache-aligned array allocations through which planes get and return their buffers,
// so that tests can tell which buffers are alive without touching freed memory (the sanitizer
// build runs the same checks).
#pragma once

#include <cstddef>

namespace morvik::testing {

// True while `p` is a buffer that was allocated and not yet freed.
bool IsLiveBuffer(const void* p);
// Number of aligned array allocations and frees since the program started.
std::size_t AllocationCount();
std::size_t FreeCount();

}  // namespace morvik::testing
