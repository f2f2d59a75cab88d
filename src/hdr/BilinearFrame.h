// A frame resampled once, by bilinear interpolation, straight into the compact picture of the
// covered area: output pixel (x, y) is the frame at q(left + x, top + y) (FrameTransform.h).
//
// Bilinear rather than the Lanczos resampler: that one scales rows and columns apart and cannot
// turn a picture; a turn by three shears would resample every frame three times. Bilinear
// interpolation reads four neighbours, is cheap at 24 MP, overshoots nowhere (no ringing on the
// clipped highlights of 8-bit frames) and softens a little, which the merge of several frames
// hides. The position is carried along each row in 32.32 fixed point (the row's first position
// from the transform, then x times the step; about 1e-6 pixel off across 6000 pixels), rounded to
// 1/256 pixel, and the weights are integers, so every value is
//     (sum of w_ij v_ij + 2^15) >> 16,  w = (256 - fx or fx) (256 - fy or fy),
// the same on any number of threads.
#pragma once

#include <cstdint>

#include "hdr/FrameTransform.h"
#include "planes/UniversalBmp.h"

namespace morvik {

// `picture` (R, G, B) is replaced by its width x height resampling from (left, top) in reference
// pixels. Positions that fall outside the frame (the covered area keeps them inside) are held at
// its edge.
void ResampleFrame(TUniversalBmpBase<unsigned char>& picture, const TFrameTransform& transform, std::int32_t left,
                   std::int32_t top, std::int32_t width, std::int32_t height);

}  // namespace morvik
