// What the files' exposure metadata says about a bracket: each frame's relative exposure, the
// exposure step they imply, the texts that show them, and whether they agree with the order of
// brightness that the load uses. Both front ends take the step and the texts from here.
#pragma once

#include <string>
#include <vector>

#include "hdr/ExposureMetadata.h"

namespace morvik {

// Longest exposure time taken as real: an hour. Longer ones are taken for a broken field.
constexpr double LongestExposureSeconds = 3600.0;

struct TFrameExposure {
    // Whether the file carries an exposure time in (0, 1 h], an f-number > 0 and an ISO > 0; when
    // not, `Problem` says what is missing or wrong ("no EXIF data", "exposure time 0 s").
    bool Valid = false;
    std::string Problem;
    double Time = 0, FNumber = 0, Iso = 0;  // seconds, f-number, ISO
    double Relative = 0;                    // time x ISO / f-number^2 (valid frames only)
    // "1/45 s f/1.8 ISO 100", followed by " (−2.0 EV)" (from the middle frame) when every frame of
    // the bracket is valid; "no exposure metadata (reason)" for a frame that is not.
    std::string Text;
};

struct TBracketExposures {
    std::vector<TFrameExposure> Frames;  // in the order of the files
    bool AllValid = false;               // at least one file, and every file valid
    std::vector<int> Order;              // with AllValid: the files by relative exposure, darkest first
    // With AllValid and at least two files: the mean ratio of relative exposure between
    // neighbours in `Order`, and the step it implies (rounded to two decimals, then clamped as the
    // load clamps the exposure step).
    bool HasStep = false;
    double MeanRatio = 0;
    double Step = 0;
    // Without a step: why, in one line that names the first file without valid metadata.
    std::string Reason;
};

// The rule on metadata already read, one record per file (`names` only name the files in texts).
TBracketExposures BracketExposuresOf(const std::vector<std::string>& names,
                                     const std::vector<TExposureMetadata>& metadata);

// Reads every file's metadata (ReadExposureMetadata) and applies the rule.
TBracketExposures ReadBracketExposures(const std::vector<std::string>& names);

// The step to load with: the implied one, or the exposure step field's starting value (2.0)
// when the metadata implies none.
double StepOrDefault(const TBracketExposures& bracket);

// The frames' relative exposures darkest first, in units of the darkest (the first is 1): what
// the physically based merge takes for its ranks. The load ranks the frames by brightness, and
// that order wins: rank k gets the k-th smallest exposure whatever the file. Empty unless
// AllValid.
std::vector<double> RelativeExposuresDarkestFirst(const TBracketExposures& bracket);

// Empty when the metadata agrees with the brightness order of the load (`brightnessRanks[r]` is
// the file at rank r, darkest first, as RankOrder gives it; equal exposures agree with either
// order); else a one-line warning naming the files in both orders and saying that the brightness
// order is used. Empty too unless AllValid.
std::string OrderWarning(const TBracketExposures& bracket, const std::vector<int>& brightnessRanks,
                         const std::vector<std::string>& names);

// The parts of a frame's text: "1/45 s", "1/1.6 s", "2 s", "1.3 s"; "f/1.8", "f/8"; "ISO 100";
// an EV offset "−2.0 EV", "0.0 EV", "+1.3 EV" (with the minus sign U+2212).
std::string ExposureTimeText(double seconds);
std::string FNumberText(double fNumber);
std::string IsoText(double iso);
std::string EvOffsetText(double ev);

}  // namespace morvik
