// The preview pipeline shared by the window and the command line: load, bilateral stage,
// render, PSNR. Both front ends are thin shells around these functions, so they cannot
// disagree about a single byte of the picture.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "filter/BilateralFilteredIntensity.h"
#include "hdr/AlignExposures.h"
#include "hdr/GhostReport.h"
#include "output/Bitmap24.h"
#include "planes/UniversalBmp.h"

namespace morvik {

class TToneMapTileCache;

// ---- Load ----------------------------------------------------------------------------------

// Merges the named exposures into `colour` and, on success, allocates `intensity` and splits
// the radiance into log2 luminance and colour ratios. Returns the merge's result: 0, or the
// 1-based position of an unusable file (both planes then keep their previous picture).
// Decoder and file errors propagate as exceptions, the planes untouched. A picture that the
// planes cannot hold, or that needs more memory than the machine can give, raises
// ELoadTooLarge (MemoryBudget.h) before anything is allocated. With `ranks` given, a successful
// load leaves there the files in the order of brightness that the merge used, darkest first.
// With `alignment` given the frames are aligned and cut to the area they all cover first
// (MergeExposuresWithLogIntensity); an alignment refused raises EAlignmentRefused, the planes
// untouched. With `ghosts` given, ghost removal masks what moved between the frames (after the
// alignment) and `ghosts` says what it found.
std::int32_t LoadExposures(const std::vector<std::string>& names, float exposureStep, float cameraGamma,
                           TUniversalBmpBase<float>& colour, TUniversalBmpBase<float>& intensity,
                           std::vector<int>* ranks = nullptr, TAlignReport* alignment = nullptr,
                           TGhostReport* ghosts = nullptr);

// ---- Bilateral stage -----------------------------------------------------------------------

struct TInputRange {
    float Lo = 0;     // 2^min, the darkest linear luminance
    float Hi = 0;     // 2^max
    float Ratio = 0;  // Hi / Lo
};

struct TInputRangeTexts {
    std::string From, To, Range;  // "%.4f", "%.1f", "%.1f"
};

// The linear luminance range that the extremes of a log-intensity plane (MeasureLogRange)
// stand for. Raises "Floating point division by zero" when the darkest luminance underflows
// to 0.
TInputRange InputRangeOf(const TLogRange& measured);
TInputRangeTexts FormatInputRange(const TInputRange& range);

// The fixed parameters the stage installs: radius 4 % of the larger side, range sigma 0.02 EV,
// dark saturation 0.1, bright saturation 1.0.
void InstallStageParameters(BilateralFilteredIntensity& filter);

struct TBilateralOptions {
    bool TripleEma = false;  // "Triple EMA"
    bool Lanczos = false;    // "Lanczos Squares"
};

// The stage's work on a loaded plane: scan and report the input range (`showRange`), install
// the fixed parameters, read the display gamma (`readDisplayGamma`, which may throw and then
// ends the stage with the range shown but the filter not run; without it the display gamma
// field's starting value), run the fast filter.
// Returns the elapsed seconds of all that.
double RunBilateralStage(BilateralFilteredIntensity& filter, const TUniversalBmpBase<float>& intensity,
                         const TBilateralOptions& options,
                         const std::function<void(const TInputRange&)>& showRange,
                         const std::function<double()>& readDisplayGamma, float* inputDynamicRange = nullptr);

// ---- Render --------------------------------------------------------------------------------

constexpr float PreviewOutputScale = 255.99f;

// Tone-maps `colour` (left as it is) and writes the result into `bitmap` (resized to the
// planes' size), with the bytes that copying, tone-mapping and converting would give. Returns
// the seconds it took; the fused path cannot tell the bitmap writing apart, so it is included.
// On failure `bitmap` is untouched. With `tiles` given, the tone map's tile bounds are kept there
// from one render to the next (ToneMapTileCache.h): the bytes are the same with and without it.
double RenderPreview(const BilateralFilteredIntensity& filter, const TUniversalBmpBase<float>& colour,
                     const TUniversalBmpBase<float>& intensity, bool mantiukColourCorrect, TBitmap24& bitmap,
                     TToneMapTileCache* tiles = nullptr);

// RenderPreview's picture saved to `fileName` by SavePicture's rule (ImageWriters.h), for a caller
// that needs the colour ratios no more (the command line): the tone map's scan stores every
// pixel's colour over its ratios (`colour` is consumed: its values are not the ratios any more
// once the scan has run, whatever happens after it) and the bytes are made from those values
// alone as the writer takes the rows: a JPEG's bands are drawn and encoded together, on every
// thread, without a whole bitmap. The file is byte for byte the one SavePicture writes of
// RenderPreview's bitmap. What the render raises, it raises before the file is looked at.
// Returns SavePicture's result; `renderSeconds` gets the seconds of the scan, the rest being the
// saving's.
bool SavePreview(const BilateralFilteredIntensity& filter, TUniversalBmpBase<float>& colour,
                 const TUniversalBmpBase<float>& intensity, bool mantiukColourCorrect, const std::string& fileName,
                 double& renderSeconds);

// Writes a tone-mapped 3-channel plane as B, G, R bytes, each value truncated.
void WriteBitmap24(const TUniversalBmpBase<float>& display, TBitmap24& bitmap);

// ---- PSNR ----------------------------------------------------------------------------------

struct TPsnrResult {
    bool Compared = false;  // false: sizes differ or no reference; nothing to show
    double Range = 0;       // the reference's value range
    double Psnr = 0;        // decibels
};

// PSNR of `filtered` against `reference`, the peak being the reference's own range. Raises
// "Floating point division by zero" when the planes are identical ("Invalid floating point
// operation" when the reference is also constant).
TPsnrResult ComputePsnr(const TUniversalBmpBase<float>& reference, const TUniversalBmpBase<float>& filtered);

// ---- Texts ---------------------------------------------------------------------------------

std::string FormatSeconds(double seconds);  // "%.3lf"
std::string FormatPsnr(double psnr);        // "%.1lf"

// Seconds since an arbitrary start, at least millisecond resolution.
double ClockSeconds();

}  // namespace morvik
