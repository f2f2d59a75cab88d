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

// NaturalMergeRow with AVX2, four pixels at a time from pixel 0, on the tables' arrays
// (`radiance`: TNaturalMergeTables::Radiance, `weight`: ::Weight), with the same bits. Returns the
// number of pixels merged; the rest of the row is left to NaturalMergeRow. Only where UseAvx2()
// holds.
std::int32_t NaturalMergeRowAvx2(const unsigned char* const* rows, int count, const double* radiance,
                                 const double* weight, std::int32_t width, float* out);

}  // namespace morvik
