// The radiance plane as a Radiance picture file (".hdr"): 32-bit RGBE pixels, scan lines top to
// bottom, each run-length encoded where the format allows it.
//
// A pixel is three 8-bit mantissas that share one exponent byte. With v the largest of the three
// components and e the integer for which 2^(e-1) <= v < 2^e, the pixel is
//     R = floor(r * 2^(8-e)),  G = floor(g * 2^(8-e)),  B = floor(b * 2^(8-e)),  E = e + 128,
// so the largest mantissa lies in 128 ... 255 and a component reads back as (M + 0.5) * 2^(E-136)
// within one step 2^(e-8) of what was written. A pixel with v < 2^-128 (E would be below 1) is
// written 0 0 0 0, which stands for black.
#pragma once

#include <cstdint>
#include <vector>

#include "output/ByteSink.h"
#include "output/WriteError.h"
#include "planes/UninitialisedAllocator.h"
#include "planes/UniversalBmp.h"

namespace morvik {

struct TRgbe {
    unsigned char R = 0, G = 0, B = 0, E = 0;
};

// The RGBE pixel of one radiance colour, as stated above. A component that is negative or not
// finite (NaN, an infinity) is taken as 0: radiance is never negative, and an infinity or NaN is
// the trace of a fault upstream that no reader of the file could do anything with. A pixel too
// bright for the format (v >= 2^127) has each component clamped to the largest value it can
// hold, 255 * 2^119.
TRgbe RgbeOf(float r, float g, float b);

// The whole file of a plane of 3 float channels (R, G, B, any strides): the header ("#?RADIANCE",
// FORMAT=32-bit_rle_rgbe, the sRGB primaries, a blank line, "-Y height +X width"), then the scan
// lines. A scan line 8 to 32767 pixels wide is run-length encoded, each of its four byte
// components on its own; a narrower or wider one is written flat, four bytes a pixel, as the
// format requires. The scan lines are encoded on all OpenMP threads; the bytes do not depend on
// their number. A plane without pixels raises EWriteError; one of another channel count,
// std::invalid_argument.
TUninitialisedBytes EncodeRgbe(const TFloatPlane& radiance);

// The same file handed to `sink` as it is made, band by band in order (what the sink raises is
// passed on). The plane is checked (CheckRgbePlane) before anything is handed over.
void WriteRgbe(const TFloatPlane& radiance, TByteSink& sink);

// Raises what EncodeRgbe raises for a plane it cannot write.
void CheckRgbePlane(const TFloatPlane& radiance);

}  // namespace morvik
