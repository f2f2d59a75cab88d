// The row kernel of ResampleFrame (BilinearFrame.h) eight output pixels at a time with AVX2: the
// same 32.32 positions rounded to 1/256 pixel and held at the frame's edge, the same integer
// weights and rounding, so the same bytes. Each pixel's two upper neighbours are read by one
// eight-byte load and so are the lower two; a group with a pixel on the frame's last column (whose
// right neighbour is itself) or a load that would end past the frame is left to the caller, with
// the rest of the row. Only where UseAvx2() holds.
#pragma once

#include <cstdint>

namespace morvik {

// Output pixels 0, 1, ... of a row of `width` (R, G, B, three bytes each) from a frame of
// frameWidth x frameHeight compact pixels, rows rowStride bytes apart (the whole frame below 2^31
// bytes); output pixel x is read at (startX + x stepX, startY + x stepY) in 32.32 fixed point.
// Returns how many it did, a multiple of eight.
std::int32_t ResampleRowAvx2(const std::uint8_t* frame, std::int32_t frameWidth, std::int32_t frameHeight,
                             std::int32_t rowStride, std::int64_t startX, std::int64_t startY, std::int64_t stepX,
                             std::int64_t stepY, std::uint8_t* out, std::int32_t width);

}  // namespace morvik
