// The refinement of a whole-pixel shift to a turn and a translation to a fraction of a pixel,
// from tile-wise shifts fitted by least squares (TileShifts.h, TransformFit.h), coarse to fine
// over a pyramid of grey pictures:
//   - on the coarsest level searched, where a turn of up to AlignMaxRotationDegrees (with a
//     margin) moves no tile more than a few pixels, each tile is searched around the whole-pixel
//     shift over as far as such a turn could have moved it;
//   - on each finer level, each tile is searched +-2 pixels around where the previous level's fit
//     puts it, and the fit is made again.
// The fits are made in full-size pixel indices (a level-l pixel i is the full-size position
// (i + 1/2) 2^l - 1/2), so one transform is handed from level to level.
#pragma once

#include <cstdint>
#include <vector>

#include "hdr/AlignExposures.h"
#include "hdr/FrameTransform.h"
#include "hdr/MedianThresholdBitmap.h"
#include "hdr/TransformFit.h"

namespace morvik {

// A picture's grey values (GreyOf), then each halved (HalfSize), as far as the refinement looks.
using TGreyPyramid = std::vector<TGreyPlane>;

// The pyramid a width x height bracket is refined on: its coarsest level is the first at which a
// turn of AlignMaxRotationDegrees moves the corners at most 8 pixels, while it still holds 3 x 3
// tiles.
int RefinementLevels(std::int32_t width, std::int32_t height);
TGreyPyramid GreyPyramid(const TUniversalBmpBase<unsigned char>& picture, int levels);

// The fit at full size of a frame whose whole-pixel shift from the reference is `shift`;
// Found false when some level's tiles did not agree on a transform.
TTransformFit RefineShift(const TGreyPyramid& reference, const TGreyPyramid& frame, const TFrameShift& shift);

// RefineShift of `count` frames at once, in one parallel region: each level's tiles of all the
// frames still refined are searched in one parallel loop, then each frame's fit is made. The same
// fits as one frame after another, on any number of threads.
std::vector<TTransformFit> RefineShifts(const TGreyPyramid& reference, const TGreyPyramid* const* frames,
                                        const TFrameShift* shifts, int count);

}  // namespace morvik
