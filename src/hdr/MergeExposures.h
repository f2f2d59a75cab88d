// From a bracket of JPEG exposures to a floating-point radiance plane: load, order, merge.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hdr/AlignExposures.h"
#include "hdr/ExposureOrder.h"
#include "hdr/GhostReport.h"
#include "planes/UniversalBmp.h"

namespace morvik {

// Decodes every file, orders the exposures darkest first and merges them into `output`
// (W x H, 3 channels R, G, B, compact; every value at least 0.01).
// Returns 0 on success, or the 1-based position of the first file whose picture is empty or
// whose size differs from the first file's. A file that cannot be read or decoded raises an
// EJpegError naming the file. `output` is touched only after every file has been decoded.
// The files are read one after another in list order, and the first one that is unusable or
// raises an error ends the load: no file after it is opened. An empty list has no usable first
// file and gives 1.
std::int32_t MergeExposures(const std::vector<std::string>& names, TUniversalBmpBase<float>& output,
                            float exposureStep, float cameraGamma);

// MergeExposures followed by ComputeLogIntensity in one pass over the pixels: `colour` gets the
// colour ratios and `intensity` (allocated here) the log2 luminance, bit for bit what the two
// steps one after the other leave. Results, errors and untouched planes as MergeExposures.
// With `ranks` given, a successful merge leaves there the files in the order they were merged,
// darkest first (the brightness order, as RankOrder gives it).
// With `alignment` given the frames are aligned first (AlignAndCrop): every file is decoded whole,
// then aligned and cut to the area all of them cover, then merged, so the planes have the size of
// that area and `alignment` says what was done. EAlignmentRefused leaves the planes untouched.
// With `ghosts` given, ghost removal (GhostMask.h) masks what moved between the frames (after the
// alignment when both are given; the files are then decoded whole too) and `ghosts` says what it
// did. Without either, decoding and merging go on at once as ever.
std::int32_t MergeExposuresWithLogIntensity(const std::vector<std::string>& names, TUniversalBmpBase<float>& colour,
                                            TUniversalBmpBase<float>& intensity, float exposureStep,
                                            float cameraGamma, std::vector<int>* ranks = nullptr,
                                            TAlignReport* alignment = nullptr, TGhostReport* ghosts = nullptr);

// The load phase alone: decodes names[i] into records[i] (an array of names.size() records)
// with its brightness key, in list order. Returns 0, or the 1-based position of the first
// file whose picture is empty or differs in size from the first file's; no later file is
// opened. Errors of reading or decoding raise EJpegError.
std::int32_t LoadExposures(const std::vector<std::string>& names, TSourceHdrBitmap* records);

// LoadExposures with the files decoded as the merge's own load decodes them: those of one scan
// cut into bands of rows decoded by threads of their own. The same records, results and errors
// as LoadExposures, in less time on many cores.
std::int32_t LoadExposuresInBands(const std::vector<std::string>& names, TSourceHdrBitmap* records);

// The order phase alone is OrderExposures (ExposureOrder.h).

// The merge phase alone, on exposures already ordered darkest first (all of one size,
// compact R, G, B; std::invalid_argument otherwise, before `output` is touched).
void MergeOrderedExposures(const TSourceHdrBitmap* ranks, int count, TUniversalBmpBase<float>& output,
                           float exposureStep, float cameraGamma);

// Raises std::invalid_argument unless there is at least one rank and every rank is a compact
// R, G, B picture of the first one's size: what the merge phase asks of its input.
void CheckOrderedExposures(const TSourceHdrBitmap* ranks, int count);

}  // namespace morvik
