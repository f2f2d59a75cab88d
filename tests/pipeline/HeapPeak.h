// Counts the bytes a test program holds on the heap, every allocation of C, C++ and libraries
// alike (libjpeg's working memory included), and the most it held at once since a mark.
#pragma once

#include <cstdint>

namespace morvik::testing {

// False where the counting cannot be installed; the other functions then return 0.
bool HeapPeakAvailable();
// Bytes held now.
std::int64_t HeapBytes();
// Starts a new measurement: the peak becomes what is held now.
void ResetHeapPeak();
// The most held at once since the last reset.
std::int64_t HeapPeakBytes();

}  // namespace morvik::testing
