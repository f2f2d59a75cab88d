/*
 * Fits a turn and a translation to tile matches while dropping those that disagree. FitTransform
 * alternates between Fit, which solves for the matches marked in `use`, and a pass that marks them
 * afresh by their residuals. Once the marks settle it measures how well the fit holds against a
 * plain whole-pixel shift.
 */
#include "hdr/TransformFit.h"

#include <algorithm>
#include <cmath>

namespace morvik {

namespace {

constexpr double Pi = 3.14159265358979323846;

// The least-squares fit over the matches marked in `use`.
TFrameTransform Fit(const std::vector<TTileMatch>& matches, const std::vector<char>& use, double cx, double cy) {
    double n = 0, px = 0, py = 0, qx = 0, qy = 0;
    for (std::size_t i = 0; i < matches.size(); ++i)
        if (use[i]) {
            n += 1;
            px += matches[i].X, py += matches[i].Y, qx += matches[i].FrameX, qy += matches[i].FrameY;
        }
    // Needs at least one marked match; FitTransform ensures this by stopping when fewer than
    // `needed` remain.
    px /= n, py /= n, qx /= n, qy /= n;
    double cross = 0, dot = 0;
    for (std::size_t i = 0; i < matches.size(); ++i)
        if (use[i]) {
            const double ax = matches[i].X - px, ay = matches[i].Y - py;
            const double bx = matches[i].FrameX - qx, by = matches[i].FrameY - qy;
            cross += ax * by - ay * bx;
            dot += ax * bx + ay * by;
        }
    // Both sums are zero when, for example, all the tiles coincide; no turn can be told then, so
    // none is taken.
    const double angle = (cross == 0 && dot == 0) ? 0.0 : std::atan2(cross, dot);
    const double c = std::cos(angle), s = std::sin(angle);
    TFrameTransform t;
    t.RotationDegrees = angle * 180.0 / Pi;
    // q = centre + R (p - centre) + d at the means.
    t.Dx = qx - cx - (c * (px - cx) - s * (py - cy));
    t.Dy = qy - cy - (s * (px - cx) + c * (py - cy));
    return t;
}

}  // namespace

TTransformFit FitTransform(const std::vector<TTileMatch>& matches, std::int32_t width, std::int32_t height,
                           double floor) {
    TTransformFit fit;
    fit.Tiles = int(matches.size());
    // At least half of the matches, rounded up, and no fewer than AlignMinTiles: 15 matches need
    // 8, while 8 matches need 6.
    const int needed = std::max(AlignMinTiles, (fit.Tiles + 1) / 2);
    if (fit.Tiles < needed) return fit;
    const double cx = 0.5 * (width - 1), cy = 0.5 * (height - 1);
    std::vector<char> use(matches.size(), 1);
    std::vector<double> residuals(matches.size()), sorted;
    TFrameTransform t;
    // The bound ends the loop should the marks keep changing.
    for (int round = 0; round < 20; ++round) {
        t = Fit(matches, use, cx, cy);
        const TFrameMapping m(t, width, height);
        sorted.clear();
        for (std::size_t i = 0; i < matches.size(); ++i) {
            residuals[i] = std::hypot(m.X(matches[i].X, matches[i].Y) - matches[i].FrameX,
                                      m.Y(matches[i].X, matches[i].Y) - matches[i].FrameY);
            if (use[i]) sorted.push_back(residuals[i]);
        }
        // Only the middle element is put in its place, which is all the median needs; of 8
        // residuals it is the fifth smallest.
        std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
        // With a floor of 0.25, a median of 0.05 gives 0.25, one of 0.2 gives 0.5, and one of 1
        // gives the cap of 2.
        const double limit =
            std::min(AlignOutlierCap * floor, std::max(floor, AlignOutlierFactor * sorted[sorted.size() / 2]));
        bool changed = false;
        int kept = 0;
        // Every match is tested, not just those kept, so a tile dropped earlier can return once
        // the fit improves.
        for (std::size_t i = 0; i < matches.size(); ++i) {
            const char keep = residuals[i] <= limit ? 1 : 0;
            changed = changed || keep != use[i];
            use[i] = keep;
            kept += keep;
        }
        // Found is still false here, and only Tiles has been filled in.
        if (kept < needed) return fit;
        if (!changed) break;
    }
    double squares = 0, wholeSquares = 0;
    const double wx = std::round(t.Dx), wy = std::round(t.Dy);
    fit.Kept = 0;
    for (std::size_t i = 0; i < matches.size(); ++i)
        if (use[i]) {
            squares += residuals[i] * residuals[i], ++fit.Kept;
            const double ex = matches[i].X + wx - matches[i].FrameX, ey = matches[i].Y + wy - matches[i].FrameY;
            wholeSquares += ex * ex + ey * ey;
        }
    fit.Found = true;
    fit.Transform = t;
    fit.Residual = std::sqrt(squares / fit.Kept);
    // Kept is at least 6, so the divisor 2 Kept - 3 is positive. With 20 kept and sums of 4
    // (whole) and 1 (fit) this is (3 / 3) / (1 / 37) = 37. An exact fit would divide by zero, so
    // it gets a huge value, or 0 if the whole shift is exact too.
    fit.Significance = squares > 0 ? ((wholeSquares - squares) / 3.0) / (squares / double(2 * fit.Kept - 3))
                                   : (wholeSquares > 0 ? 1e300 : 0.0);
    return fit;
}

}  // namespace morvik
