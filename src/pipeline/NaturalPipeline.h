// The natural look's path from file names to the preview bitmap, shared by the window and the
// command line as PreviewPipeline.h is for the specified look: load (the physically based merge
// into relative radiance with its log luminance), stage (the base layer by the bilateral grid at
// the look's sigmas), render (the local tone map into 24-bit B, G, R).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filter/BilateralFilteredIntensity.h"
#include "hdr/NaturalMerge.h"
#include "output/Bitmap24.h"
#include "planes/UniversalBmp.h"
#include "tonemap/NaturalToneMap.h"

namespace morvik {

// The response a natural load uses unless told otherwise: calibrated from the bracket.
constexpr TResponseKind ResponseKindDefault = TResponseKind::Calibrated;

// The merge settings the window's load settings stand for: exposures step^k, the response
// calibrated from the bracket with the camera-gamma curve of `cameraGamma` as its fallback, or
// that curve itself.
TNaturalMergeSettings NaturalMergeSettingsFor(float exposureStep, float cameraGamma,
                                              TResponseKind response = ResponseKindDefault);

// Merges the named exposures into `radiance` (R, G, B relative radiance) and `logLuminance`,
// with what was used in `report`. The frames' relative exposures are their own (exposure time x
// ISO / f-number^2 from their EXIF data) when every file carries them, else step^k, and then
// report.ExposureNote says why. Returns 0, or the 1-based position of an unusable file; both
// planes then keep their previous picture, as they do when a decoder or file error propagates.
// A picture that needs more memory than the machine can give raises ELoadTooLarge
// (MemoryBudget.h) before anything is allocated. With `align` the frames are aligned and cut to
// the area they all cover first (report.Alignment says how); an alignment refused raises
// EAlignmentRefused, the planes untouched. With `deghost` ghost removal masks what moved between
// the frames, after the alignment (report.Ghosts says what it found).
std::int32_t LoadNatural(const std::vector<std::string>& names, float exposureStep, float cameraGamma,
                         TUniversalBmpBase<float>& radiance, TUniversalBmpBase<float>& logLuminance,
                         TNaturalMergeReport& report, TResponseKind response = ResponseKindDefault,
                         bool align = false, bool deghost = false);

// Writes the natural merge's relative radiance as an HDR file (OpenEXR for ".exr", Radiance RGBE
// for ".hdr"; output/HdrExport.h, whose errors it raises). `loaded` is the radiance when the caller
// holds it (a natural load of these files); without it the files are merged again as LoadNatural
// merges them. Returns LoadNatural's result: 0, or the 1-based position of an unusable file, and
// then nothing is written.
std::int32_t ExportNaturalRadiance(const std::vector<std::string>& names, float exposureStep, float cameraGamma,
                                   TResponseKind response, const std::string& fileName,
                                   const TUniversalBmpBase<float>* loaded = nullptr, bool align = false,
                                   bool deghost = false);

// What a load reports: the exposures and the response used, "; " between them; the exposures
// from the step say why ("exposures: step, ratios 2.00 2.00 (a.jpg: no EXIF data)"); an aligned
// load adds AlignmentText, one with ghost removal GhostText.
std::string NaturalStatusText(const TNaturalMergeReport& report);
// The fallbacks among them (exposures from the step because the files' own were missing or
// inconsistent, an estimate or a calibration asked for and not possible), "; " between them, or
// "" when the load used what it was asked to.
std::string NaturalFallbackText(const TNaturalMergeReport& report);

// The look's contrast from a load's response (ResponseContrast).
float NaturalContrastOf(const TNaturalMergeReport& report);

// The base layer of `logLuminance` at the look's sigmas into `filter.Filtered`. Raises
// ELoadTooLarge before the grid is allocated when it needs more memory than the machine can give.
// Returns the seconds it took.
double RunNaturalStage(const TNaturalLook& look, const TUniversalBmpBase<float>& logLuminance,
                       BilateralFilteredIntensity& filter);

// Tone-maps into `bitmap` (resized to the picture); the seconds it took.
double RenderNaturalPreview(const TNaturalLook& look, const TUniversalBmpBase<float>& radiance,
                            const TUniversalBmpBase<float>& logLuminance, const BilateralFilteredIntensity& filter,
                            TBitmap24& bitmap);

// RenderNaturalPreview's picture saved to `fileName` by SavePicture's rule (ImageWriters.h),
// without a whole bitmap for a JPEG: its bands are drawn and encoded together on every thread. The
// file is byte for byte the one SavePicture writes of RenderNaturalPreview's bitmap. What the
// render raises, it raises before the file is looked at. Returns SavePicture's result;
// `renderSeconds` gets the seconds of the render's scan, the rest being the saving's.
bool SaveNaturalPreview(const TNaturalLook& look, const TUniversalBmpBase<float>& radiance,
                        const TUniversalBmpBase<float>& logLuminance, const BilateralFilteredIntensity& filter,
                        const std::string& fileName, double& renderSeconds);

}  // namespace morvik
