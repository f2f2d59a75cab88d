// One row of the natural merge: the plain loop over the pixels of NaturalMergePixel.h, and its
// AVX2 form (NaturalMergeRowAvx2.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hdr/ResponseCurve.h"

namespace morvik {

// What the merge of a pixel looks up. Every sample is one of 256 values, so the radiance it
// stands for in rank k, E_k(v) = Linear[v] / t_k, and the hat weight w(v) are tables.
struct TNaturalMergeTables {
    std::vector<double> Radiance;  // count x 256, rank after rank: E_k(v)
    double Weight[256];            // w(v) = HatWeight(v)
};

TNaturalMergeTables NaturalMergeTablesFor(const std::vector<double>& exposures, const TResponseCurve& response);

// Pixels [from, to) of one row: rows[k] is the row of rank k (R, G, B bytes from pixel 0), `out`
// the merged row (R, G, B floats from pixel 0). Each pixel by MergeNaturalPixel.
void NaturalMergeRow(const unsigned char* const* rows, int count, const TNaturalMergeTables& tables,
                     std::int32_t from, std::int32_t to, float* out);

// NaturalMergeRow with AVX2 from pixel 0, on the tables' radiance array (`radiance`:
// TNaturalMergeTables::Radiance; the hat weights are computed in the vector lanes), with the same
// bits; with `logs` given, also the row's log luminance (NaturalLogLuminanceRun of the merged
// pixels) into logs[0 ..], eight pixels at a time, else four at a time. Returns the number of
// pixels done; the rest of the row is left to the plain loops. Only where UseAvx2() holds.
std::int32_t NaturalMergeRowAvx2(const unsigned char* const* rows, int count, const double* radiance,
                                 std::int32_t width, float* out, float* logs = nullptr);

// A whole row of `width` pixels merged into `out` and, with `logs` given, its log luminance into
// `logs`: by NaturalMergeRowAvx2 where UseAvx2() holds, by NaturalMergeRow and
// NaturalLogLuminanceRun for what it leaves (everything where it does not hold).
void NaturalMergeWholeRow(const unsigned char* const* rows, int count, const TNaturalMergeTables& tables,
                          std::int32_t width, float* out, float* logs);

}  // namespace morvik
