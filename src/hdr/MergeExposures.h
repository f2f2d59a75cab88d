// From a bracket of JPEG exposures to a floating-point radiance plane.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "planes/UniversalBmp.h"

namespace morvik {

// One decoded exposure: R, G, B bytes (compact, row 0 on top) and its brightness sort key,
// the sum over all rows of the row's truncated mean sample value.
struct TSourceHdrBitmap {
    TUniversalBmpBase<unsigned char> Pixels;
    std::int32_t BrightnessSum = 0;
};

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
std::int32_t MergeExposuresWithLogIntensity(const std::vector<std::string>& names, TUniversalBmpBase<float>& colour,
                                            TUniversalBmpBase<float>& intensity, float exposureStep,
                                            float cameraGamma);

// The load phase alone: decodes names[i] into records[i] (an array of names.size() records)
// with its brightness key, in list order. Returns 0, or the 1-based position of the first
// file whose picture is empty or differs in size from the first file's; no later file is
// opened. Errors of reading or decoding raise EJpegError.
std::int32_t LoadExposures(const std::vector<std::string>& names, TSourceHdrBitmap* records);

// The merge phase alone, on exposures already ordered darkest first (all of one size,
// compact R, G, B; std::invalid_argument otherwise, before `output` is touched).
void MergeOrderedExposures(const TSourceHdrBitmap* ranks, int count, TUniversalBmpBase<float>& output,
                           float exposureStep, float cameraGamma);

// How a load on `threads` threads cuts each of `bandable` files of one scan (among `files`)
// into bands of rows, each decoded by a thread of its own: the first row of every band and then
// `height`. A single band ({0, height}) means that every file is decoded from the top.
std::vector<std::int32_t> DecodeBandStarts(std::int32_t height, int threads, int files, int bandable);

// Orders records darkest first (qsort on the brightness key; equal keys in no defined order).
void OrderExposures(TSourceHdrBitmap* records, int count);

}  // namespace morvik
