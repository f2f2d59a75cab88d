// Encoding a file in bands on all OpenMP threads while its bytes go out in order: each thread
// codes the next band not yet taken into a buffer of its own, and whichever thread finds the
// next band due to go out complete hands it, and every complete one after it, to the receiver.
// No thread waits for another to finish a band (on a loaded machine a thread that is not running
// would hold up every other one); the bands still missing at the end go out once all are coded.
#pragma once

#include <cstddef>
#include <functional>

#include "planes/UninitialisedAllocator.h"

namespace morvik {

// Codes bands 0 ... count - 1 with `code` (band, a buffer it may grow and fill, returns how many
// of its bytes the band took) and hands them to `deliver` (its bytes and their number) in band
// order, one at a time. The first exception that `code` or `deliver` raises is passed on once
// every thread has stopped; no band after a failed one is delivered.
void CodeBandsInOrder(int count, const std::function<std::size_t(int, TUninitialisedBytes&)>& code,
                      const std::function<void(const unsigned char*, std::size_t)>& deliver);

}  // namespace morvik
