// MergeRow (MergeRow.h) and then SplitPixel (LogIntensityPixel.h) on each merged pixel, eight
// pixels at a time with AVX2, while the merged channels are still in the registers.
#pragma once

#include <cstdint>

namespace morvik {

// The pixels of a row merged from in[0 .. count - 1] on the table `scaled` (TRankTables::Scaled)
// and split at once: `out` gets their colour ratios (R, G, B floats from pixel 0), `intensity`
// their log intensities; the bits of MergeRow followed by ComputeLogIntensityRun. Returns the
// number of pixels done, a multiple of eight from pixel 0; the rest of the row is left to those
// two. (MergeRowSplitAvx2.cpp, compiled for AVX2: to be called only where UseAvx2() holds.)
std::int32_t MergeRowSplitAvx2(const unsigned char* const* in, int count, const double* scaled, std::int32_t width,
                               float* out, float* intensity);

}  // namespace morvik
