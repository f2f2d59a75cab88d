// Whether a frame's whole-pixel shift from the search (AlignExposures.h) can be believed. A frame
// moved further than the search reaches leaves the search either on the edge of its reach (every
// level stepped as far as it could) or somewhere whose bitmaps agree with the reference's no
// better than they do unshifted. Both are told apart from a true match by two measures:
//   - edge: |Dx| or |Dy| equals the reach, 2^levels - 1;
//   - no clear match: of the pixels trusted in both bitmaps, the share on different sides of
//     their medians at the shift found is poor (above AlignPoorMatch; bitmaps of unrelated
//     pictures differ in about half their pixels, frames of one scene matched in a few percent)
//     and not clearly below that share with no shift (above AlignClearMatch times it). A shift of
//     0, 0 needs no such test. Both conditions, since a frame that is only turned or moved by a
//     pixel or two matches scarcely better at its shift than at none, and frames of a tripod
//     bracket differ in a few hundred pixels of millions at either.
//   - unconfirmed: the refinement's tiles agreed on no placement near the shift (RefineAlignment.h)
//     and the share is above AlignUnconfirmedMatch. (A dark frame whose few tiles are too
//     dark to agree matches well all the same: the darkest of four frames of a room, 0.003.)
// Shares rather than counts, since a larger shift leaves fewer pixels a partner. Frames of one
// scene differ, at the right shift, in 0.00002 (a tripod bracket) to 0.065 (a real bracket turned
// by 1.2 degrees) of their trusted pixels; the sample scene upside down, at the best shift the
// search found for it, in 0.17.
#pragma once

#include <cstdint>

#include "hdr/AlignExposures.h"
#include "hdr/MedianThresholdBitmap.h"

namespace morvik {

constexpr double AlignPoorMatch = 0.2;
constexpr double AlignClearMatch = 0.8;
constexpr double AlignUnconfirmedMatch = 0.1;

enum class TShiftDoubt { None, AtSearchEdge, NoClearMatch };

// Of the pixels trusted in both `reference` and `frame` shifted by (dx, dy), the share whose bits
// differ (0 when there are none).
double DifferingShare(const TThresholdBitmap& reference, const TThresholdBitmap& frame, int dx, int dy);

// The checks of a bracket's frames against its reference, from the full-size bitmaps the search
// made (FindShifts): the shares are counted only when a shift is neither on the edge nor 0, 0.
class TShiftCheck {
public:
    explicit TShiftCheck(const TThresholdBitmap& reference) : Reference_(reference) {}
    // The frame's full-size bitmaps, its shift, the search's reach, and whether the refinement
    // found a placement.
    TShiftDoubt Doubt(const TThresholdBitmap& frame, const TFrameShift& shift, int reach, bool refined) const;

private:
    const TThresholdBitmap& Reference_;
};

}  // namespace morvik
