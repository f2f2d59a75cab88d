// What a load will ask of memory, known before anything is allocated.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "filter/BilateralFilteredIntensity.h"
#include "planes/UniversalBmp.h"

namespace morvik {

// A load refused before it started because the picture does not fit.
class ELoadTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What is known of a load before it starts: the size the first file declares, the number of
// exposures, the files' bytes together and the exposure step of the merge.
struct TLoadShape {
    std::int64_t Width = 0, Height = 0;
    int Exposures = 0;
    std::int64_t FileBytes = 0;
    float ExposureStep = 2.0f;
    // A natural load that aligns its frames or removes ghosts holds every decoded picture whole;
    // one without either (of up to four exposures) decodes into its radiance plane's rows.
    bool WholePictures = false;
};

// Peak bytes of loading such a bracket (of a picture the planes can hold) and showing the
// result, the larger of its two phases, from the buffers they allocate:
// - merging: every file's bytes, the decoded pictures (3 bytes a pixel each) with their row
//   keys, the libjpeg decoders at work (one per file beside at most one per thread), the
//   radiance plane (12) and the log-intensity plane (4);
// - showing: the two working planes, the filter output (4), the bilateral grid and then the
//   24-bit picture (3) with the render's rows per thread, or before it the slice's rows per
//   thread, whichever is larger.
// The grid depends on the log-intensity span, known only after the merge: it is charged at the
// widest span the merge can give (every radiance value lies between the floor of 0.01 and the
// brightest exposure's factor), for the "Triple EMA" variant, the larger one. A file of several
// scans (progressive) also makes libjpeg hold all of its coefficients while it is decoded
// (2 bytes for every sample of every component), which is not charged: the shape does not tell
// such files apart.
std::int64_t LoadPeakBytes(const TLoadShape& shape);

// Peak bytes of a natural-look load of such a bracket (NaturalPipeline.h) before its base
// layer, the larger of its two phases:
// - merging: every file's bytes, the decoded pictures with their row keys (with WholePictures or
//   more than four exposures; otherwise the pictures lie in the radiance plane's rows and only
//   their row keys and each thread's copy of a row of every exposure are charged), the decoders
//   at work, the radiance plane (12) and the log luminance (4) (the calibration's samples come
//   from a lattice of a fixed number of points and are not charged);
// - showing: radiance and log luminance, the base layer (4) and then the 24-bit picture (3), or
//   before it the slice's rows per thread, whichever is larger.
// The grid is not charged here: its size follows the look's sigmas and the log span, known only
// when the base is made, and NaturalGridBytes charges it there.
std::int64_t NaturalLoadPeakBytes(const TLoadShape& shape);

// Bytes the bilateral grid will take for a base layer of `logLuminance` at the sigmas of a
// natural look whose spatial sigma is `spatialSigma` (fraction of the larger side) and whose range
// sigma in the radiance's EV is `sceneRangeSigma`; the grid's own kernels are matched to those
// sigmas with a slightly wider spatial sigma and, for Triple EMA, a range sigma a little narrower
// (by less than a tenth), so the grid is charged at the spatial sigma itself and 0.9 of the range
// sigma. -1 when the count does not fit 64 bits.
std::int64_t NaturalGridBytes(const TUniversalBmpBase<float>& logLuminance, float spatialSigma,
                              float sceneRangeSigma, bool tripleEma);
// The same for a plane whose range (MeasureLogRange) is `range`, which is then not scanned.
std::int64_t NaturalGridBytes(const TUniversalBmpBase<float>& logLuminance, const TLogRange& range,
                              float spatialSigma, float sceneRangeSigma, bool tripleEma);

// Bytes the system says can still be given to this process without swapping
// (MemAvailable), or -1 when it does not say.
std::int64_t AvailableMemoryBytes();

// Raises ELoadTooLarge, naming the first file, when a width x height picture cannot be held by
// the planes of the 32-bit data model, or when loading the named files with `exposureStep`
// would need more memory than `available` bytes (ignored when negative).
void CheckLoadFits(const std::vector<std::string>& names, std::int64_t width, std::int64_t height,
                   float exposureStep, std::int64_t available);

// The same for a natural-look load (NaturalLoadPeakBytes), aligning or removing ghosts when
// `wholePictures` is set (TLoadShape::WholePictures).
void CheckNaturalLoadFits(const std::vector<std::string>& names, std::int64_t width, std::int64_t height,
                          std::int64_t available, bool wholePictures = false);

}  // namespace morvik
