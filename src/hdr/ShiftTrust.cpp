#include "hdr/ShiftTrust.h"

#include <cstdlib>

namespace morvik {

double DifferingShare(const TThresholdBitmap& reference, const TThresholdBitmap& frame, int dx, int dy) {
    // The pixels trusted in both that agree are the ones that differ from the frame with its
    // trusted bits turned over, so two counts of ShiftedDifferences give both.
    TThresholdBitmap turned = frame;
    for (std::size_t i = 0; i < turned.AboveBits.size(); ++i) turned.AboveBits[i] ^= turned.TrustedBits[i];
    const std::int64_t differing = ShiftedDifferences(reference, frame, dx, dy);
    const std::int64_t agreeing = ShiftedDifferences(reference, turned, dx, dy);
    const std::int64_t both = differing + agreeing;
    return both > 0 ? double(differing) / double(both) : 0.0;
}

TShiftDoubt DoubtOfShift(const TThresholdBitmap& reference, const TThresholdBitmap& frame, const TFrameShift& shift,
                         int reach, bool refined) {
    if (std::abs(shift.Dx) >= reach || std::abs(shift.Dy) >= reach) return TShiftDoubt::AtSearchEdge;
    if (shift.Dx == 0 && shift.Dy == 0) return TShiftDoubt::None;
    const double found = DifferingShare(reference, frame, shift.Dx, shift.Dy);
    if (!refined && found > AlignUnconfirmedMatch) return TShiftDoubt::NoClearMatch;
    const double unshifted = DifferingShare(reference, frame, 0, 0);
    return found > AlignPoorMatch && found > AlignClearMatch * unshifted ? TShiftDoubt::NoClearMatch
                                                                          : TShiftDoubt::None;
}

}  // namespace morvik
