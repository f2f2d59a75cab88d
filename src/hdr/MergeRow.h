// One row of the merge: each pixel's radiance as the weighted mean of its exposures.
//
// For a pixel whose samples in rank k (0 the darkest exposure, n - 1 the brightest) are
// v_k = (r, g, b):
//   weight       w_k  = the tent of s = r + g + b over 0 .. 765: s up to 382, 765 - s above it,
//                       so black and white weigh 0 and the middle 382. The darkest rank weighs
//                       382 wherever s is larger and the brightest wherever s is smaller: their
//                       highlights and shadows are not folded away.
//   linear value L(v) = (v / 255)^gamma, per sample
//   rank factor  f_k  = step^k, rounded to float
//   radiance     E    = sum_k w_k L(v_k) f_k / sum_k w_k + 0.01 per channel, or 0.01 where the
//                       weights add up to 0. The floor keeps every value positive, so its
//                       logarithm exists.
// Each channel's sum is a float to which every term L(v_k) f_k w_k is added in double; the
// weights add up in float; the mean is a float division, the floor added in double.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvik {

constexpr int HighestWeight = 382;  // the tent's peak, in the middle of the sums
constexpr int LargestSum = 765;     // white: 3 x 255
constexpr double RadianceFloor = 0.01;

// L(v) f_k for every rank k and sample value v. Every sample is one of 256 values, so its linear
// value is looked up instead of being raised to the gamma per sample; the table holds the same
// doubles that the power and the product give.
struct TRankTables {
    std::vector<double> Scaled;  // count x 256, rank after rank

    const double* Rank(int k) const { return Scaled.data() + std::size_t(k) * 256; }
};

TRankTables RankTablesFor(int count, float exposureStep, float cameraGamma);

// w_k for a pixel whose samples add up to `sum`, in rank k of the ranks 0 .. last. The weight is
// a whole number of at most 765, so integer steps give exactly the float that the same steps on
// floats would.
inline int TentWeight(int sum, int k, int last) {
    int w = sum;
    if (k == 0 && w > HighestWeight) w = HighestWeight;
    if (k == last && w < HighestWeight) w = HighestWeight;
    if (w > HighestWeight) w = LargestSum - w;
    return w;
}

// Merges pixels first .. end - 1 of one row: in[k] is the row of rank k (R, G, B bytes from
// pixel 0), `out` the merged row (R, G, B floats from pixel 0).
void MergeRow(const unsigned char* const* in, int count, const TRankTables& tables, std::int32_t first,
              std::int32_t end, float* out);

// MergeRow with AVX2, eight pixels at a time from pixel 0, on the table `scaled` (TRankTables::Scaled).
// Gives MergeRow's bits. Returns the number of pixels merged; the rest of the row is left to
// MergeRow. (MergeRowAvx2.cpp, compiled for AVX2: to be called only where UseAvx2() holds.)
std::int32_t MergeRowAvx2(const unsigned char* const* in, int count, const double* scaled, std::int32_t width,
                          float* out);

}  // namespace morvik
