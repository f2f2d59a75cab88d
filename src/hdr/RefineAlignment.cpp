#include "hdr/RefineAlignment.h"

#include <algorithm>
#include <cmath>

namespace morvik {

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double SearchedTurnDegrees = 2.5;  // the coarsest level's reach: the turns looked for and a margin
constexpr int CoarsestMovement = 8;          // pixels a turn may move a corner on the coarsest level
constexpr int FineReach = 2;                 // pixels searched around the previous level's fit

// Level l's centre less the full-size centre, in full-size pixels: zero unless halving dropped a
// column or row.
double CentreOffset(std::int32_t full, std::int32_t levelSide, int level) {
    const double s = std::ldexp(1.0, level);
    return s * 0.5 * (levelSide - 1) + 0.5 * s - 0.5 - 0.5 * (full - 1);
}

// The full-size transform as one for level l's pictures (levelWidth x levelHeight).
TFrameTransform AtLevel(const TFrameTransform& t, std::int32_t width, std::int32_t height, std::int32_t levelWidth,
                        std::int32_t levelHeight, int level) {
    const double s = std::ldexp(1.0, level);
    const double ex = CentreOffset(width, levelWidth, level), ey = CentreOffset(height, levelHeight, level);
    const double c = std::cos(t.RotationDegrees * Pi / 180.0), si = std::sin(t.RotationDegrees * Pi / 180.0);
    TFrameTransform out = t;
    out.Dx = (t.Dx + (c - 1.0) * ex - si * ey) / s;
    out.Dy = (t.Dy + si * ex + (c - 1.0) * ey) / s;
    return out;
}

}  // namespace

int RefinementLevels(std::int32_t width, std::int32_t height) {
    const double turn = std::sin(AlignMaxRotationDegrees * Pi / 180.0);
    const double corner = 0.5 * std::hypot(double(width), double(height));
    int levels = 1;
    while (turn * corner / std::ldexp(1.0, levels - 1) > CoarsestMovement &&
           std::min(width >> levels, height >> levels) >= 3 * AlignTileSide)
        ++levels;
    return levels;
}

TGreyPyramid GreyPyramid(const TUniversalBmpBase<unsigned char>& picture, int levels) {
    TGreyPyramid pyramid;
    pyramid.push_back(GreyOf(picture));
    for (int level = 1; level < levels; ++level) pyramid.push_back(HalfSize(pyramid.back()));
    return pyramid;
}

TTransformFit RefineShift(const TGreyPyramid& reference, const TGreyPyramid& frame, const TFrameShift& shift) {
    const int levels = int(std::min(reference.size(), frame.size()));
    const std::int32_t width = reference[0].Width, height = reference[0].Height;
    TTransformFit fit;
    TFrameTransform current{double(shift.Dx), double(shift.Dy), 0.0};
    for (int level = levels - 1; level >= 0; --level) {
        const TGreyPlane& ref = reference[std::size_t(level)];
        const TFrameTransform predicted = AtLevel(current, width, height, ref.Width, ref.Height, level);
        const bool coarsest = level == levels - 1;
        std::vector<TTileMatch> matches = MatchTiles(ref, frame[std::size_t(level)], predicted, FineReach,
                                                     coarsest ? SearchedTurnDegrees : 0.0, level == 0);
        const double s = std::ldexp(1.0, level);
        for (TTileMatch& m : matches) {
            m.X = (m.X + 0.5) * s - 0.5, m.Y = (m.Y + 0.5) * s - 0.5;
            m.FrameX = (m.FrameX + 0.5) * s - 0.5, m.FrameY = (m.FrameY + 0.5) * s - 0.5;
        }
        fit = FitTransform(matches, width, height, 0.25 * s);
        if (!fit.Found) return fit;
        current = fit.Transform;
    }
    return fit;
}

}  // namespace morvik
