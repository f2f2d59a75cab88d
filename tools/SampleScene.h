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

// Where the camera pointed for one frame, as a handheld bracket moves it: the frame's picture is
// the scene turned by RotateDegrees (clockwise on the screen) about the picture's centre and then
// moved by (Dx, Dy) pixels (right and down). A point of the scene that the unmoved camera sees at
// pixel p appears in the frame at centre + R (p - centre) + (Dx, Dy).
struct TFramePlacement {
    double Dx = 0.0, Dy = 0.0, RotateDegrees = 0.0;
    bool IsIdentity() const { return Dx == 0.0 && Dy == 0.0 && RotateDegrees == 0.0; }
};

// Something that moves between the frames, as a person or a car does while a bracket is taken: a
// disc of one radiance, in front of the scene, whose centre is at Centres[k] in frame k (in pixels
// of the unmoved camera's picture, before the frame's placement). The same bracket rendered
// without it is the ground truth: the scene where the object is not.
struct TMovingObject {
    double Radius = 0.0;                // pixels
    double R = 0.0, G = 0.0, B = 0.0;   // radiance, in the scene's units
    struct TCentre {
        double X = 0.0, Y = 0.0;
    };
    std::vector<TCentre> Centres;       // one per exposure
};

// A bright, warm disc of a twenty-fifth of the picture's height in radius (about 1.5 EV above the wall
// behind it, well exposed in the darker frames, clipped in the brightest) that crosses the wall
// above the skirting board from left to right, in three places that do not overlap.
TMovingObject DefaultMovingObject(int width, int height);

// Renders the exposures, darkest first, into `exposures[0 .. SampleExposureCount - 1]`, each
// width x height (both at least 1). `placements`, when not empty, has one entry per exposure
// (std::invalid_argument otherwise); without placements, or with all of them unmoved, every
// frame sees the scene from the same place. `object`, when given, has one centre per exposure
// (std::invalid_argument otherwise).
void RenderSampleBracket(int width, int height, TBitmap24* exposures,
                         const std::vector<TFramePlacement>& placements = {},
                         const TMovingObject* object = nullptr);

// "img_exp_1.jpg" for index 0 (the darkest), and so on.
std::string SampleFileName(int index);

// Renders the bracket and writes it as JPEGs of the given quality into `folder` (which must
// exist). Returns the paths written, darkest first. Throws EWriteError when a file cannot be
// written.
std::vector<std::string> WriteSampleBracket(const std::string& folder, int width, int height, int quality,
                                            const std::vector<TFramePlacement>& placements = {},
                                            const TMovingObject* object = nullptr);

}  // namespace morvik
