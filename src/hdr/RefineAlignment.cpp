/*
 * Turns whole-pixel shifts into fitted transforms, from the coarsest pyramid level down to full
 * size. On each level the current transform is scaled to that level, tiles are matched around it,
 * and the matches, put back into full-size positions, give the next transform. A frame whose fit
 * fails drops out, while the others go on.
 */
#include "hdr/RefineAlignment.h"

#include <algorithm>
#include <cmath>
#include <optional>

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
    // Simplifies to (s * levelSide - full) / 2: a side of 101 halved to 50 gives (100 - 101) / 2 =
    // -0.5.
    return s * 0.5 * (levelSide - 1) + 0.5 * s - 0.5 - 0.5 * (full - 1);
}

// The full-size transform as one for level l's pictures (levelWidth x levelHeight).
TFrameTransform AtLevel(const TFrameTransform& t, std::int32_t width, std::int32_t height, std::int32_t levelWidth,
                        std::int32_t levelHeight, int level) {
    const double s = std::ldexp(1.0, level);
    const double ex = CentreOffset(width, levelWidth, level), ey = CentreOffset(height, levelHeight, level);
    const double c = std::cos(t.RotationDegrees * Pi / 180.0), si = std::sin(t.RotationDegrees * Pi / 180.0);
    TFrameTransform out = t;
    // A turn about the full-size centre also moves the level's centre when the two differ, by the
    // turned offset less the offset itself. That movement joins the translation before the
    // division into level pixels; the angle is the same at every scale.
    out.Dx = (t.Dx + (c - 1.0) * ex - si * ey) / s;
    out.Dy = (t.Dy + si * ex + (c - 1.0) * ey) / s;
    return out;
}

}  // namespace

int RefinementLevels(std::int32_t width, std::int32_t height) {
    const double turn = std::sin(AlignMaxRotationDegrees * Pi / 180.0);
    const double corner = 0.5 * std::hypot(double(width), double(height));
    int levels = 1;
    // The coarsest level so far is levels - 1, while the shift by `levels` gives the sides of the
    // next one. A corner movement of 60 pixels goes 60, 30, 15, 7.5 and stops at 4 levels, if the
    // sides allow.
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
    const TGreyPyramid* frames[1] = {&frame};
    return RefineShifts(reference, frames, &shift, 1)[0];
}

std::vector<TTransformFit> RefineShifts(const TGreyPyramid& reference, const TGreyPyramid* const* frames,
                                        const TFrameShift* shifts, int count) {
    const std::size_t n = static_cast<std::size_t>(std::max(0, count));
    std::vector<TTransformFit> fits(n);
    if (reference.empty()) return fits;
    const std::int32_t width = reference[0].Width, height = reference[0].Height;
    std::vector<TFrameTransform> current(n);
    std::vector<int> levelsOf(n);
    std::vector<char> going(n, 1);
    int top = 0;
    for (std::size_t f = 0; f < n; ++f) {
        // Pyramids may differ in depth: a frame joins at its own coarsest level, and one with an
        // empty pyramid keeps its default fit.
        levelsOf[f] = int(std::min(reference.size(), frames[f]->size()));
        current[f] = {double(shifts[f].Dx), double(shifts[f].Dy), 0.0};
        top = std::max(top, levelsOf[f]);
    }
    // Per level: each frame's search, its tiles numbered from firstTile[f] in one range.
    std::vector<std::optional<TTileSearch>> searches(n);
    std::vector<std::vector<TTileMatch>> found(n);
    // char and not bool, since vector<bool> packs elements into shared words that threads could
    // not write independently.
    std::vector<std::vector<char>> kept(n);
    std::vector<int> firstTile(n + 1, 0);
#pragma omp parallel
    // Every thread runs this loop with its own `level`. The barriers that end the single and for
    // blocks keep the threads together, so set-up, matching and fitting follow one another on each
    // level.
    for (int level = top - 1; level >= 0; --level) {
#pragma omp single
        {
            int total = 0;
            for (std::size_t f = 0; f < n; ++f) {
                // An empty search marks a frame that sits this level out; the fitting step below
                // relies on it.
                searches[f].reset();
                firstTile[f] = total;
                if (!going[f] || level >= levelsOf[f]) continue;
                const TGreyPlane& ref = reference[std::size_t(level)];
                const TFrameTransform predicted = AtLevel(current[f], width, height, ref.Width, ref.Height, level);
                const bool coarsest = level == levelsOf[f] - 1;
                // The reach is in this level's pixels, so 2 on level 2 spans 8 at full size. Only
                // a frame's coarsest level has to allow for an unknown turn.
                searches[f].emplace(ref, (*frames[f])[std::size_t(level)], predicted, FineReach,
                                    coarsest ? SearchedTurnDegrees : 0.0, level == 0);
                const int tiles = searches[f]->Tiles();
                found[f].assign(static_cast<std::size_t>(tiles), TTileMatch{});
                kept[f].assign(static_cast<std::size_t>(tiles), 0);
                total += tiles;
            }
            firstTile[n] = total;
        }
#pragma omp for schedule(dynamic, 1)
        for (int i = 0; i < firstTile[n]; ++i) {
            // Frames without tiles have empty ranges and are stepped over: with 6, 0 and 4 tiles
            // firstTile is 0, 6, 6, 10, and i = 6 is tile 0 of frame 2.
            std::size_t f = 0;
            while (firstTile[f + 1] <= i) ++f;
            const int t = i - firstTile[f];
            kept[f][std::size_t(t)] = searches[f]->Match(t, found[f][std::size_t(t)]) ? 1 : 0;
        }
#pragma omp single
        for (std::size_t f = 0; f < n; ++f) {
            if (!searches[f]) continue;
            const double s = std::ldexp(1.0, level);
            std::vector<TTileMatch> matches;
            for (std::size_t t = 0; t < found[f].size(); ++t) {
                if (!kept[f][t]) continue;
                TTileMatch m = found[f][t];
                // Level-2 pixel 3 covers full-size pixels 12 to 15, so it becomes 3.5 * 4 - 0.5 =
                // 13.5.
                m.X = (m.X + 0.5) * s - 0.5, m.Y = (m.Y + 0.5) * s - 0.5;
                m.FrameX = (m.FrameX + 0.5) * s - 0.5, m.FrameY = (m.FrameY + 0.5) * s - 0.5;
                matches.push_back(m);
            }
            // A quarter of this level's pixel, in full-size units: 1 on level 2, 0.25 on level 0.
            fits[f] = FitTransform(matches, width, height, 0.25 * s);
            if (fits[f].Found)
                current[f] = fits[f].Transform;
            else
                going[f] = 0;  // this level's fit, not found, is the answer
        }
    }
    return fits;
}

}  // namespace morvik
