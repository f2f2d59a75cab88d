// The pixels of a bracket that the response calibration fits, and their samples.
#pragma once

#include <cstdint>
#include <vector>

#include "hdr/ResponseCurve.h"

namespace morvik {

// The samples of the chosen pixels for the fit: every pixel gives one per channel, and a sample
// enters when it weighs in two frames or more. A pixel counts as usable when one of its samples
// enters.
struct TFitSamples {
    std::vector<std::uint8_t> Values;  // per sample, its value in each frame
    int UsablePixels = 0;
    int DistinctValues = 0;            // values that weigh in some entered sample
};

// The samples of pixels chosen from `count` ranks (darkest first, all of one size, compact R, G,
// B) as `settings` asks: flat, near-grey pixels spread over the middle frame's brightness, or flat
// pixels of any colour when fewer than settings.MinUsablePixels of those are usable.
TFitSamples ChooseFitSamples(const TSourceHdrBitmap* ranks, int count, const TCalibrationSettings& settings);

}  // namespace morvik
