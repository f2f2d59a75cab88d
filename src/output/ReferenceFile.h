// The raw reference file of the developer tools: int32 width, int32 height, then width x height
// float32 values row by row, all little-endian, no padding.
#pragma once

#include <string>

#include "planes/UniversalBmp.h"

namespace morvik {

// Writes a 1-channel compact plane. Returns false (silently) when the file cannot be opened
// or written.
bool SaveReferenceFile(const std::string& fileName, const TUniversalBmpBase<float>& plane);

// Reads a reference into `plane`. Returns false and leaves `plane` untouched when the file
// cannot be opened, or its header has a width or height below 1, or a size beyond the 32-bit
// data model, or the file holds fewer bytes than its header promises. A file with bytes
// beyond the promised values is read for its first 8 + 4 W H bytes.
bool LoadReferenceFile(const std::string& fileName, TUniversalBmpBase<float>& plane);

}  // namespace morvik
