// The second step of a load: the files that passed their header checks decoded at once.
#pragma once

#include <cstdint>

#include "hdr/ExposureHeaders.h"
#include "hdr/ExposureOrder.h"

namespace morvik {

// Decodes the files that passed, each on a thread of its own, into records[i] with their
// brightness keys, and reports the load as ReportLoad does. A file's picture and key depend on
// that file alone, so they are the same whichever thread decodes it and in whatever order.
std::int32_t DecodeAll(THeaders& headers, TSourceHdrBitmap* records);

}  // namespace morvik
