// The zoom levels of the picture view, in device pixels per picture pixel: 1 is one picture
// pixel on one pixel of the screen. Zooming in and out moves along a fixed ladder of levels;
// from a level between two rungs (a fitted picture) it moves to the next rung in that direction.
#pragma once

#include <array>

namespace morvik::app {

constexpr std::array<double, 15> ZoomLadder = {1.0 / 16, 1.0 / 12, 1.0 / 8, 1.0 / 6, 1.0 / 4, 1.0 / 3, 1.0 / 2,
                                               2.0 / 3,  1.0,      1.5,     2.0,     3.0,     4.0,     8.0,     16.0};

// The next rung above (below) `zoom`; the top (bottom) rung stays where it is.
double ZoomInFrom(double zoom);
double ZoomOutFrom(double zoom);

// The picture's size on the screen in device pixels at `zoom`, each side rounded up and at least
// 1 for a picture that has pixels.
int ZoomedLength(int length, double zoom);

}  // namespace morvik::app
