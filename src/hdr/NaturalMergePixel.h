// The natural merge of one pixel, stated plainly. This is the code that runs where the processor
// has no AVX2 or the vector paths are switched off; NaturalMergeRowAvx2.cpp gives the same bits
// four pixels at a time.
//
// For a pixel whose samples in rank k (0 the darkest frame, n - 1 the brightest) are
// v_k = (r, g, b), with the response's linear exposure Linear[v] and the frame's relative
// exposure t_k:
//   weight     w_k   = hat(max(r, g, b))        one per frame, from the brightest channel
//   estimate   E_k,c = Linear[v_k,c] / t_k      the radiance each frame's sample stands for
//   radiance   E_c   = sum_k w_k E_k,c / sum_k w_k
// and where every w_k is 0 (no frame exposes the pixel well): the darkest frame's estimate when
// its brightest channel is clipped (at or above ClipCut: then it is clipped in every frame),
// otherwise the brightest frame's (the pixel is black, or nearly, wherever it is not clipped).
// The sums are doubles, a frame of weight 0 adds nothing, and each channel is rounded to float
// once, after the division.
#pragma once

#include <algorithm>
#include <cstddef>

#include "hdr/NaturalMergeRow.h"

namespace morvik {

// Internal linkage: an out-of-line copy compiled elsewhere must never stand in for this one.
namespace {

inline int BrightestChannel(const unsigned char* px) { return std::max(px[0], std::max(px[1], px[2])); }

// The pixel at byte offset `at` of the rows of `count` ranks into `e` (R, G, B).
inline void MergeNaturalPixel(const unsigned char* const* rows, int count, const TNaturalMergeTables& tables,
                              std::size_t at, float* e) {
    double r = 0.0, g = 0.0, b = 0.0, weightSum = 0.0;
    for (int k = 0; k < count; ++k) {
        const unsigned char* v = rows[k] + at;
        const double w = tables.Weight[BrightestChannel(v)];
        if (w == 0.0) continue;
        const double* estimate = tables.Radiance.data() + std::size_t(k) * 256;  // E_k
        r += w * estimate[v[0]];
        g += w * estimate[v[1]];
        b += w * estimate[v[2]];
        weightSum += w;
    }
    if (weightSum > 0.0) {
        e[0] = float(r / weightSum);
        e[1] = float(g / weightSum);
        e[2] = float(b / weightSum);
        return;
    }
    const int k = BrightestChannel(rows[0] + at) >= ClipCut ? 0 : count - 1;
    const unsigned char* v = rows[k] + at;
    const double* estimate = tables.Radiance.data() + std::size_t(k) * 256;
    e[0] = float(estimate[v[0]]);
    e[1] = float(estimate[v[1]]);
    e[2] = float(estimate[v[2]]);
}

}  // namespace

}  // namespace morvik
