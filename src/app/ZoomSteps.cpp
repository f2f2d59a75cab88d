#include "ZoomSteps.h"

#include <cmath>

namespace morvik::app {
namespace {

// Levels closer than this count as equal, so that a level reached by the ladder is a rung.
constexpr double Tolerance = 1e-9;

}  // namespace

double ZoomInFrom(double zoom) {
    for (double rung : ZoomLadder)
        if (rung > zoom * (1 + Tolerance)) return rung;
    return ZoomLadder.back();
}

double ZoomOutFrom(double zoom) {
    for (auto rung = ZoomLadder.rbegin(); rung != ZoomLadder.rend(); ++rung)
        if (*rung < zoom * (1 - Tolerance)) return *rung;
    return ZoomLadder.front();
}

int ZoomedLength(int length, double zoom) {
    if (length <= 0) return 0;
    const double shown = std::ceil(double(length) * zoom - Tolerance);
    return shown < 1 ? 1 : int(shown);
}

}  // namespace morvik::app
