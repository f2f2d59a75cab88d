// The radiance plane as an OpenEXR file, through the OpenEXR library: one part of scan lines,
// channels R, G, B as half floats, PIZ-compressed (wavelet and Huffman coding, lossless) in blocks of 32 lines, sRGB (Rec. 709)
// chromaticities.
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

// The whole file of a plane of 3 float channels (R, G, B, any strides). The samples are converted
// on all OpenMP threads and the blocks compressed on as many of OpenEXR's threads; the bytes do
// not depend on their number. A plane without pixels, or a failure inside OpenEXR, raises
// EWriteError; a plane of another channel count, std::invalid_argument.
// OpenEXR's worker threads, started by the first encoding on several threads, stay for the rest
// of the process; a child forked after that has none of them, and an encoding there would wait
// for them forever.
TUninitialisedBytes EncodeExr(const TFloatPlane& radiance);

// The same file handed to `sink` as OpenEXR writes it (the blocks in order, then the table of
// their offsets again near the start); what the sink raises is passed on. The plane is checked
// (CheckExrPlane) before anything is handed over.
void WriteExr(const TFloatPlane& radiance, TByteSink& sink);

// Raises what EncodeExr raises for a plane it cannot write.
void CheckExrPlane(const TFloatPlane& radiance);

}  // namespace morvik
