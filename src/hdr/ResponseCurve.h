// The camera's response: which linear exposure each 8-bit sample value stands for.
//
// Two sources. The camera-gamma curve, (v / 255)^gamma, is the assumption the window's camera
// gamma field describes. A calibrated curve is recovered from the bracket itself (Debevec and
// Malik, SIGGRAPH 1997): pixels seen in several frames of known relative exposure tie the
// response to itself, since g(v) = ln E + ln t for the one scene radiance E behind all of a
// pixel's samples. The least-squares solution with a smoothness term gives g up to a constant.
//
// One curve serves all three channels. A camera's JPEG engine applies one tone curve to every
// channel after white balance; solving the channels apart would fit three curves to the noise
// of each and tint the greys that the camera left grey.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "hdr/MergeExposures.h"

namespace morvik {

// How a bracket's samples are linearised.
enum class TResponseKind { CameraGamma, Calibrated };

// What the merge ended up using, and why, for the front ends to report.
enum class TResponseStatus {
    CameraGamma,           // the camera-gamma curve, as asked
    Calibrated,            // a curve recovered from the bracket
    FallbackOneFrame,      // calibration asked, but one frame ties nothing: camera gamma instead
    FallbackTooFewPixels,  // calibration asked, too few usable pixels: camera gamma instead
    FallbackUnsolvable,    // calibration asked, the least squares had no sound solution: gamma
};

// One line for a status bar or standard error, e.g. "response: calibrated from 1200 pixels".
std::string ResponseStatusText(TResponseStatus status, int usablePixels);

struct TResponseCurve {
    // Linear[v]: the relative linear exposure of sample value v, in every channel. Strictly
    // increasing, positive, Linear[255] = 1.
    std::array<double, 256> Linear{};
    TResponseStatus Status = TResponseStatus::CameraGamma;
    int UsablePixels = 0;  // calibration: sampled pixels well exposed in at least two frames
};

// (v / 255)^gamma; a sample of 0 stands for everything below half a step, (0.5 / 255)^gamma,
// so that every value has a logarithm.
TResponseCurve CameraGammaResponse(float cameraGamma);

struct TCalibrationSettings {
    // Weight of the smoothness term against the data, per unit of data weight and curve sample.
    double Smoothness = 1000.0;
    // The pixels sampled: at most this many, spread over the brightness range of the middle
    // frame, each flat (every channel within FlatRange over its 3 x 3 neighbourhood in every
    // frame) so that JPEG ringing and slight misregistration do not enter the fit.
    int MaxPixels = 1500;
    int FlatRange = 12;
    // ... and near grey in the middle frame: its channels within NeutralRange of each other.
    // The camera's colour processing (saturation, hue-dependent adjustments) leaves greys alone,
    // so on them the samples follow the tone curve itself.
    // When fewer than MinUsablePixels of them are usable, the flat pixels of any colour are.
    int NeutralRange = 32;
    // Fewer usable pixels than this, or usable samples covering fewer distinct values than
    // MinDistinctValues, and the curve is not calibrated.
    int MinUsablePixels = 100;
    int MinDistinctValues = 48;
};

// Recovers the response from `count` ranks (darkest first, all of one size, compact R, G, B)
// whose relative exposures are `exposures` (count values, positive, increasing). Falls back to
// CameraGammaResponse(fallbackGamma), with the reason in Status, when the bracket cannot tie a
// curve down. Deterministic: the same bits for every thread count.
TResponseCurve CalibrateResponse(const TSourceHdrBitmap* ranks, int count, const std::vector<double>& exposures,
                                 float fallbackGamma, const TCalibrationSettings& settings = {});

// The sample value whose g the fit puts at 0: the data leave a constant free.
constexpr int ResponseAnchor = 128;

// The least-squares fit itself, on samples already chosen: values[p * frames + j] is pixel
// sample p in frame j, lnExposure[j] the natural logarithm of frame j's relative exposure.
// Writes g (ln of the linear exposure, g[128] = 0) and returns true, or returns false when the
// system is singular. The curve is not yet made monotonic.
bool SolveResponseLeastSquares(const std::vector<std::uint8_t>& values, int frames,
                               const std::vector<double>& lnExposure, double smoothness,
                               std::array<double, 256>& g);

// How many EV of an sRGB display the camera gave one EV of scene light, over the sample values
// 32 .. 224 where pictures have most of their pixels: the sRGB curve's span over those values
// divided by the response's. The camera's own rendering of texture, which a tone map keeps when
// it multiplies log luminance by this. A response calibrated with a wrong exposure step spans
// the wrong number of EV, and this compensates: step 2 for a bracket 2 EV apart halves the
// span and doubles the contrast. Clamped to 0.25 .. 4.
double ResponseContrast(const TResponseCurve& response);

// The weight of a sample value in the fit and in the merge: a hat, 0 at and below
// BlackCut and at and above ClipCut, highest in the middle.
constexpr int BlackCut = 2;
constexpr int ClipCut = 250;
inline double HatWeight(int v) {
    if (v <= BlackCut || v >= ClipCut) return 0.0;
    const int low = v - BlackCut, high = ClipCut - v;
    return double(low < high ? low : high);
}

}  // namespace morvik
