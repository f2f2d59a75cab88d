// A synthetic high-dynamic-range scene and a bracket of exposures of it, for trying out and
// measuring the merge without photographs.
//
// The scene is a dim room with a window onto a sunlit landscape: sky, clouds and the sun are
// several EV above the interior, the window frame and the furniture give sharp edges, the
// floor tiles, the plaster and a striped poster give fine texture, and a red ball, a blue box
// and the poster give colour. The camera's response is v = 255 (L t)^(1 / 3.3), clipped, with
// a little sensor noise; the exposures are two EV apart. Everything is a pure function of the
// pixel position and a fixed seed, so the pictures are the same on every run and for every
// number of threads.
#pragma once

#include <string>
#include <vector>

#include "output/Bitmap24.h"

namespace morvik {

constexpr int SampleExposureCount = 3;
constexpr double SampleStepEv = 2.0;        // between neighbouring exposures
constexpr double SampleCameraGamma = 3.3;   // the merge's camera gamma that undoes the response

// Renders the exposures, darkest first, into `exposures[0 .. SampleExposureCount - 1]`, each
// width x height (both at least 1).
void RenderSampleBracket(int width, int height, TBitmap24* exposures);

// "img_exp_1.jpg" for index 0 (the darkest), and so on.
std::string SampleFileName(int index);

// Renders the bracket and writes it as JPEGs of the given quality into `folder` (which must
// exist). Returns the paths written, darkest first. Throws EWriteError when a file cannot be
// written.
std::vector<std::string> WriteSampleBracket(const std::string& folder, int width, int height, int quality);

}  // namespace morvik
