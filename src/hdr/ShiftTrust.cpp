#include "hdr/ShiftTrust.h"

#include <cstdlib>

namespace morvik {

double DifferingShare(const TThresholdBitmap& reference, const TThresholdBitmap& frame, int dx, int dy) {
    // The pixels trusted in both that agree are the ones that differ from the frame with its
    // trusted bits turned over, so two counts of differences give both. The counts come from the
    // search's pass over packed words (the centre of its nine), not pixel by pixel.
    TThresholdBitmap turned = frame;
    for (std::size_t i = 0; i < turned.AboveBits.size(); ++i) turned.AboveBits[i] ^= turned.TrustedBits[i];
    const TThresholdBitmap* frames[2] = {&frame, &turned};
    const int centreDx[2] = {dx, dx}, centreDy[2] = {dy, dy};
    std::int64_t counts[18];
    NeighbourhoodDifferences(reference, frames, centreDx, centreDy, 2, counts);
    const std::int64_t differing = counts[4], agreeing = counts[9 + 4];
    const std::int64_t both = differing + agreeing;
    return both > 0 ? double(differing) / double(both) : 0.0;
}

TShiftDoubt TShiftCheck::Doubt(const TThresholdBitmap& frameBits, const TFrameShift& shift, int reach,
                               bool refined) const {
    if (std::abs(shift.Dx) >= reach || std::abs(shift.Dy) >= reach) return TShiftDoubt::AtSearchEdge;
    if (shift.Dx == 0 && shift.Dy == 0) return TShiftDoubt::None;
    // The shares only as far as the answer needs them.
    const TThresholdBitmap& referenceBits = Reference_;
    const double found = DifferingShare(referenceBits, frameBits, shift.Dx, shift.Dy);
    if (!refined && found > AlignUnconfirmedMatch) return TShiftDoubt::NoClearMatch;
    if (found <= AlignPoorMatch) return TShiftDoubt::None;
    const double unshifted = DifferingShare(referenceBits, frameBits, 0, 0);
    return found > AlignClearMatch * unshifted ? TShiftDoubt::NoClearMatch : TShiftDoubt::None;
}

}  // namespace morvik
