// The radiance plane as an OpenEXR file: one part of scan lines, channels R, G, B as half floats,
// RLE-compressed (lossless; one line to a block, see ExrRle.h), sRGB (Rec. 709) chromaticities.
// The blocks are compressed here, on all threads, and OpenEXR's C writer puts them in the file
// with its header and table of offsets.
#pragma once

#include <cstdint>
#include <vector>

#include "output/ByteSink.h"
#include "output/WriteError.h"
#include "planes/UninitialisedAllocator.h"
#include "planes/UniversalBmp.h"

namespace morvik {

// The largest finite half float, 65504.
constexpr float LargestHalf = 65504.0f;

// The bits of the half float that stands for one radiance sample: the sample rounded to the
// nearest half (ties to even). A sample that is negative or not finite (NaN, an infinity) is
// taken as 0: radiance is never negative, and an infinity or NaN is the trace of a fault upstream
// that a reader of the file could do nothing with. A sample above LargestHalf is clamped to it
// rather than written as an infinity.
std::uint16_t HalfOfSample(float sample);

// HalfOfSample of `count` samples one after the other, into `halves` (with the AVX2 and F16C form
// where UseAvx2() holds and the processor has F16C: the same bits).
void HalvesOfSamples(const float* samples, std::int32_t count, std::uint16_t* halves);

// The whole file of a plane of 3 float channels (R, G, B, any strides). The lines are converted
// and compressed in bands on all OpenMP threads; the bytes do not depend on their number. A plane
// without pixels, or a failure inside OpenEXR, raises EWriteError; a plane of another channel
// count, std::invalid_argument.
TUninitialisedBytes EncodeExr(const TFloatPlane& radiance);

// The same file handed to `sink` as it is made (the header, the blocks in order, in stretches of
// about 1 MiB, then the table of their offsets again near the start); what the sink raises is passed on. The plane is checked
// (CheckExrPlane) before anything is handed over.
void WriteExr(const TFloatPlane& radiance, TByteSink& sink);

// Raises what EncodeExr raises for a plane it cannot write.
void CheckExrPlane(const TFloatPlane& radiance);

}  // namespace morvik
