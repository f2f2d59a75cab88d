// The largest axis-aligned rectangle of reference pixels that every frame, placed by its
// transform (FrameTransform.h), covers: for each pixel p of the rectangle, every frame's position
// q(p) lies within 0 .. W - 1 across and 0 .. H - 1 down, so its four bilinear neighbours exist.
//
// The pixels a row may use are an interval [left(y), right(y)]: each frame's edges bound them by
// half-planes, so left(y) is a maximum of lines (convex in y) and right(y) a minimum (concave).
// A band of rows top .. bottom therefore shares the interval [max(left(top), left(bottom)),
// min(right(top), right(bottom))], and the largest rectangle is found among all pairs of rows.
// Of equal areas the one of the smallest top, then of the largest bottom, wins.
#pragma once

#include <cstdint>
#include <vector>

#include "hdr/AlignExposures.h"
#include "hdr/FrameTransform.h"

namespace morvik {

TCoveredArea TransformedCoveredArea(const std::vector<TFrameTransform>& transforms, std::int32_t width,
                                    std::int32_t height);

}  // namespace morvik
