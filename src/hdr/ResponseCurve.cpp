#include "hdr/ResponseCurve.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "hdr/ResponseSamples.h"

namespace morvik {

namespace {

constexpr int Values = 256;
// The smallest rise of g from one sample value to the next once the curve is made monotonic:
// a tenth of a percent of exposure, far below what a JPEG step stands for.
constexpr double LeastRise = 1e-3;

// Makes g rise by at least LeastRise per value, away from the anchor in both directions, so
// that the curve is invertible and the merge monotonic in scene light.
void MakeMonotonic(std::array<double, 256>& g) {
    for (int v = ResponseAnchor + 1; v < Values; ++v) g[std::size_t(v)] = std::max(g[std::size_t(v)], g[std::size_t(v) - 1] + LeastRise);
    for (int v = ResponseAnchor - 1; v >= 0; --v) g[std::size_t(v)] = std::min(g[std::size_t(v)], g[std::size_t(v) + 1] - LeastRise);
}

}  // namespace

std::string ResponseStatusText(TResponseStatus status, int usablePixels) {
    char text[160];
    switch (status) {
        case TResponseStatus::CameraGamma:
            return "response: camera gamma";
        case TResponseStatus::Calibrated:
            std::snprintf(text, sizeof text, "response: calibrated from %d pixels", usablePixels);
            return text;
        case TResponseStatus::FallbackOneFrame:
            return "response: one exposure cannot be calibrated, camera gamma used";
        case TResponseStatus::FallbackTooFewPixels:
            std::snprintf(text, sizeof text, "response: too few usable pixels to calibrate (%d), camera gamma used",
                          usablePixels);
            return text;
        case TResponseStatus::FallbackUnsolvable:
            return "response: calibration could not be solved, camera gamma used";
    }
    return "response: unknown";
}

double ResponseContrast(const TResponseCurve& response) {
    constexpr int Low = 32, High = 224;
    const auto srgb = [](double v) {
        const double y = v / 255.0;
        return y <= 0.04045 ? y / 12.92 : std::pow((y + 0.055) / 1.055, 2.4);
    };
    const double display = std::log(srgb(High) / srgb(Low));
    const double camera = std::log(response.Linear[High] / response.Linear[Low]);
    if (!(camera > 0.0)) return 1.0;
    return std::clamp(display / camera, 0.25, 4.0);
}

TResponseCurve CameraGammaResponse(float cameraGamma) {
    TResponseCurve curve;
    for (int v = 0; v < Values; ++v) {
        const double sample = v == 0 ? 0.5 : double(v);
        curve.Linear[std::size_t(v)] = std::pow(sample / 255.0, double(cameraGamma));
    }
    curve.Status = TResponseStatus::CameraGamma;
    return curve;
}

TResponseCurve CalibrateResponse(const TSourceHdrBitmap* ranks, int count, const std::vector<double>& exposures,
                                 float fallbackGamma, const TCalibrationSettings& settings) {
    if (ranks == nullptr || count < 1 || int(exposures.size()) != count)
        throw std::invalid_argument("calibration needs one relative exposure per frame");
    TResponseCurve curve = CameraGammaResponse(fallbackGamma);
    if (count < 2) {
        curve.Status = TResponseStatus::FallbackOneFrame;
        return curve;
    }
    const TFitSamples samples = ChooseFitSamples(ranks, count, settings);
    curve.UsablePixels = samples.UsablePixels;
    if (samples.UsablePixels < settings.MinUsablePixels || samples.DistinctValues < settings.MinDistinctValues) {
        curve.Status = TResponseStatus::FallbackTooFewPixels;
        return curve;
    }

    std::vector<double> lnExposure(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) lnExposure[std::size_t(k)] = std::log(exposures[std::size_t(k)]);
    std::array<double, 256> g{};
    // A sound curve rises over the values that samples weigh; one that falls means exposures
    // that contradict the pictures (frames out of order), which no smoothing can mend.
    if (!SolveResponseLeastSquares(samples.Values, count, lnExposure, settings.Smoothness, g) ||
        !(g[ClipCut - 1] - g[BlackCut + 1] > 0.0)) {
        curve.Status = TResponseStatus::FallbackUnsolvable;
        return curve;
    }
    MakeMonotonic(g);
    for (int v = 0; v < Values; ++v) curve.Linear[std::size_t(v)] = std::exp(g[std::size_t(v)] - g[Values - 1]);
    curve.Status = TResponseStatus::Calibrated;
    return curve;
}

}  // namespace morvik
