// The physically based merge of a bracket into relative scene radiance.
//
// Each frame's samples are linearised by a response curve (ResponseCurve.h) and divided by the
// frame's relative exposure, so that every frame estimates the same radiance; the estimates are
// averaged with one weight per pixel and frame, the hat of the pixel's brightest channel. One
// weight for all three channels keeps the hue: a single clipped channel takes the whole pixel of
// that frame out, instead of leaving the other two channels to other frames. A pixel clipped in
// every frame takes the darkest frame's value, one black in every frame the brightest frame's.
//
// The result is a compact 3-channel float plane of relative radiance (R, G, B), in units of the
// darkest frame's exposure: a white sample of the darkest frame is about 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hdr/MergeExposures.h"
#include "hdr/ResponseCurve.h"
#include "planes/UniversalBmp.h"

namespace morvik {

// Where the relative exposures of the frames came from.
enum class TExposureSource {
    Given,      // the caller's (from the files' metadata)
    Step,       // step^k for rank k, darkest first
    Estimated,  // measured from the pixels that neighbouring frames both expose well
    EstimateFellBack,  // estimation asked, but some pair of frames shared too few such pixels: step used there
};

std::string ExposureSourceText(TExposureSource source, const std::vector<double>& exposures);
// The ratios between neighbouring exposures that the text ends with: ", ratios 2.00 2.00" (empty
// for one exposure).
std::string ExposureRatiosText(const std::vector<double>& exposures);

// step^k for k = 0 .. count - 1.
std::vector<double> StepExposures(int count, float step);

// Relative exposures measured from the bracket: for each pair of neighbouring ranks, the median
// ratio of linear luminance (by `response`) over the pixels that both frames expose well
// (every channel within 20 .. 235 in both); a pair with fewer than 100 such pixels of a
// sampling lattice takes `step` instead, and `source` says so.
std::vector<double> EstimateExposures(const TSourceHdrBitmap* ranks, int count, const TResponseCurve& response,
                                      float step, TExposureSource& source);

// log2 of the Rec. 709 luminance (core/Rec709.h) of `count` R, G, B pixels at `rgb` into `out`.
// A pixel without light gets the log of the smallest normal float instead of minus infinity.
// The logarithm is a polynomial within 2e-6 of the true one (core/PolynomialLog2.h), computed
// eight pixels at a time with AVX2 where allowed, with the same bits as the plain loop.
void NaturalLogLuminanceRun(const float* rgb, float* out, std::size_t count);

// NaturalLogLuminanceRun over every pixel of `radiance` (compact, 3 channels) into `logLuminance`
// (allocated here, 1 channel, compact).
void NaturalLogLuminance(const TUniversalBmpBase<float>& radiance, TUniversalBmpBase<float>& logLuminance);

// Merges `count` ranks (darkest first, all of one size, compact R, G, B; std::invalid_argument
// otherwise, before `radiance` is touched) with relative exposures `exposures` (one positive
// value per rank) into `radiance`, allocated here W x H x 3, compact, and, when given,
// `logLuminance` (allocated here W x H x 1) with NaturalLogLuminanceRun of each merged row, taken
// while the row is in the cache. Rows are independent, so the result is the same for any number
// of threads.
void NaturalMergeRanks(const TSourceHdrBitmap* ranks, int count, const std::vector<double>& exposures,
                       const TResponseCurve& response, TUniversalBmpBase<float>& radiance,
                       TUniversalBmpBase<float>* logLuminance = nullptr);

// NaturalMergeRanks for ranks that are not needed afterwards: the same planes, while the memory
// of the ranks' pixels (where they own it) is given back to the system as the merge passes it, so
// that the bracket and its merge are never held whole side by side. The ranks' pixels are then
// undefined; their planes still own their buffers.
void NaturalMergeRanksConsuming(TSourceHdrBitmap* ranks, int count, const std::vector<double>& exposures,
                                const TResponseCurve& response, TUniversalBmpBase<float>& radiance,
                                TUniversalBmpBase<float>* logLuminance = nullptr);

struct TNaturalMergeSettings {
    TResponseKind Response = TResponseKind::Calibrated;
    float CameraGamma = 2.2f;   // the gamma curve, and the fallback of the calibration
    float ExposureStep = 2.0f;  // between neighbouring ranks, when no better source is known
    bool EstimateExposures = false;
    // Relative exposures of the ranks, darkest first, when known (exposure time x ISO / f-number^2
    // of each file); empty when not. Used as they are when they have one positive value per rank.
    std::vector<double> Exposures;
    TCalibrationSettings Calibration;
    // Align the frames first (AlignAndCrop): the radiance then has the size of the area that
    // every frame covers.
    bool Align = false;
    // Remove ghosts (GhostMask.h): mask what moved between the frames, after the alignment.
    bool Deghost = false;
};

// What a natural load used, for the front ends to report.
struct TNaturalMergeReport {
    TResponseCurve Response;
    std::vector<double> Exposures;
    TExposureSource ExposureSource = TExposureSource::Step;
    // With the step: why the files' own exposures were not used, when the caller looked for them
    // (e.g. "img_1.jpg: no EXIF data"); empty otherwise. Set by the caller, not by the merge.
    std::string ExposureNote;
    // Within the load: decoding the files, deciding exposures and response (choosing the pixels
    // and solving), merging (with the log luminance).
    double DecodeSeconds = 0, CalibrationSeconds = 0, MergeSeconds = 0;
    // With Align set: what the alignment did (its time is within DecodeSeconds too).
    bool AlignAsked = false;
    TAlignReport Alignment;
    // With Deghost set: what ghost removal found (its time is within MergeSeconds too).
    TGhostReport Ghosts;
};

// The whole natural load: decodes the files, orders them darkest first, decides the relative
// exposures and the response, and merges into `radiance` (and `logLuminance`, when given, as
// NaturalMergeRanks). Returns 0, or the 1-based position of the first unusable file (as
// MergeExposures; the planes then untouched). Decoding errors raise EJpegError, as MergeExposures
// does; an alignment refused raises EAlignmentRefused, the planes untouched.
std::int32_t NaturalMergeFiles(const std::vector<std::string>& names, const TNaturalMergeSettings& settings,
                               TUniversalBmpBase<float>& radiance, TNaturalMergeReport& report,
                               TUniversalBmpBase<float>* logLuminance = nullptr);

}  // namespace morvik
