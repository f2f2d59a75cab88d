// Whether a frame's whole-pixel shift from the search (AlignExposures.h) can be believed. A frame
// moved further than the search reaches leaves the search either on the edge of its reach (every
// level stepped as far as it could) or somewhere whose bitmaps agree with the reference's no
// better than they do unshifted. Both are told apart from a true match by two measures:
//   - edge: |Dx| or |Dy| equals the reach, 2^levels - 1;
//   - no clear match: of the pixels trusted in both bitmaps, the share on different sides of
//     their medians at the shift found is more than AlignClearMatch times that share with no
//     shift (a shift of 0, 0 needs no such test).
// Shares rather than counts, since a larger shift leaves fewer pixels a partner.
#pragma once

#include <cstdint>

#include "hdr/AlignExposures.h"
#include "hdr/MedianThresholdBitmap.h"

namespace morvik {

constexpr double AlignClearMatch = 0.8;

enum class TShiftDoubt { None, AtSearchEdge, NoClearMatch };

// Of the pixels trusted in both `reference` and `frame` shifted by (dx, dy), the share whose bits
// differ (0 when there are none).
double DifferingShare(const TThresholdBitmap& reference, const TThresholdBitmap& frame, int dx, int dy);

// The full-size bitmaps of the reference and of a frame, the frame's shift, and the search's reach.
TShiftDoubt DoubtOfShift(const TThresholdBitmap& reference, const TThresholdBitmap& frame, const TFrameShift& shift,
                         int reach);

}  // namespace morvik
