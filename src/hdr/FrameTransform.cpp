/*
 * Maps reference pixels to frame positions by a turn about the picture's centre plus a
 * translation; the mapping's constructor works out centre, cosine and sine once, and
 * DistanceFromShift measures that placement against a whole-pixel shift.
 */
#include "hdr/FrameTransform.h"

#include <algorithm>
#include <cmath>

namespace morvik {

namespace {
constexpr double Pi = 3.14159265358979323846;
}

bool TFrameTransform::IsWholeShift() const {
    // Compared exactly: Dx of 3.0 or -2.0 passes, 2.999 fails, and so does the slightest turn.
    return RotationDegrees == 0.0 && Dx == std::floor(Dx) && Dy == std::floor(Dy);
}

TFrameMapping::TFrameMapping(const TFrameTransform& t, std::int32_t width, std::int32_t height)
    : Cx(0.5 * (width - 1)), Cy(0.5 * (height - 1)), Cos(std::cos(t.RotationDegrees * Pi / 180.0)),
      Sin(std::sin(t.RotationDegrees * Pi / 180.0)), Dx(t.Dx), Dy(t.Dy) {}

double DistanceFromShift(const TFrameTransform& t, int dx, int dy, std::int32_t width, std::int32_t height) {
    // The difference of the two placements is affine in p, so it is largest at a corner.
    const TFrameMapping m(t, width, height);
    double largest = 0;
    for (const double px : {0.0, double(width - 1)})
        for (const double py : {0.0, double(height - 1)})
            largest = std::max(largest, std::hypot(m.X(px, py) - (px + dx), m.Y(px, py) - (py + dy)));
    return largest;
}

}  // namespace morvik
