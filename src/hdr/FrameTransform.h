// Where a frame of a handheld bracket shows what the reference frame shows: a turn about the
// picture's centre and a translation (a rigid motion; the scale stays 1, since the frames of one
// bracket are taken within a second at one focal length and focus).
//
// With c = ((W - 1) / 2, (H - 1) / 2) in pixel indices, reference pixel p appears in the frame at
//     q = c + R (p - c) + (Dx, Dy),   R = [cos a, -sin a; sin a, cos a],  a = RotationDegrees,
// so with y pointing down a positive angle turns the frame clockwise on the screen (the sample
// tool's --rotate), and (Dx, Dy) is the frame's offset at the centre (the sample tool's --shift
// when the reference did not move).
#pragma once

#include <cstdint>

namespace morvik {

constexpr double AlignMaxRotationDegrees = 2.0;  // the turns the refinement looks for
// A frame whose refined placement lies everywhere within this many pixels of a whole-pixel shift
// is cut from its picture by an exact copy: a misplacement that small doubles no edge visibly,
// resampling would soften the whole frame, and on the sample scene the refinement places frames
// moved by whole pixels within about 0.12 pixel at the corners of 240 x 160 to 800 x 533 pictures.
constexpr double AlignWholePixelTolerance = 0.2;
// So is a frame whose refined placement explains its tiles no better than the whole-pixel shift
// does, beyond their scatter (TTransformFit::Significance below this). On the sample scene
// frames moved by whole pixels give 0.2 to 14 (the tiles' errors are not quite independent), a
// quarter pixel 250 and more, a turn of 0.8 degrees over 10000.
constexpr double AlignSignificance = 25.0;

struct TFrameTransform {
    double Dx = 0.0, Dy = 0.0, RotationDegrees = 0.0;
    bool IsWholeShift() const;  // no turn and whole-pixel Dx, Dy
};

// The transform's mapping of reference pixels to frame positions for pictures of one size.
struct TFrameMapping {
    double Cx = 0, Cy = 0, Cos = 1, Sin = 0, Dx = 0, Dy = 0;
    TFrameMapping(const TFrameTransform& t, std::int32_t width, std::int32_t height);
    double X(double px, double py) const { return Cx + Cos * (px - Cx) - Sin * (py - Cy) + Dx; }
    double Y(double px, double py) const { return Cy + Sin * (px - Cx) + Cos * (py - Cy) + Dy; }
};

// The largest distance, over the pixels of a width x height picture, between where `t` puts a
// pixel and where the whole-pixel shift (dx, dy) puts it.
double DistanceFromShift(const TFrameTransform& t, int dx, int dy, std::int32_t width, std::int32_t height);

}  // namespace morvik
