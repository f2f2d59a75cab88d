// The rigid motion (a turn about the picture's centre and a translation, FrameTransform.h) that
// best carries the reference's tile centres onto where a frame shows them, by least squares,
// with tiles that disagree left out: tiles on a moving object, or whose match was fooled by a
// repeating texture, sit far from where the others put them.
//
// The fit of points p_i onto q_i has a closed form: with P_i, Q_i the points less their means,
// the angle is atan2(sum P x Q, sum P . Q) and the translation carries the rotated mean of the
// p_i onto the mean of the q_i. Outliers are removed by rounds: each round fits the tiles kept,
// then keeps those whose residual is at most AlignOutlierFactor times the median residual (or
// `floor` pixels, whichever is more, but never more than AlignOutlierCap times `floor`), until
// the kept set stays the same. The cap makes tiles that agree on nothing (each a few pixels off
// in a direction of its own) fail to give a fit, rather than one whose median residual is large.
#pragma once

#include <cstdint>
#include <vector>

#include "hdr/FrameTransform.h"
#include "hdr/TileShifts.h"

namespace morvik {

constexpr double AlignOutlierFactor = 2.5;  // about 3 standard deviations for Gaussian residuals
constexpr double AlignOutlierCap = 8.0;     // 2 pixels at full size for the refinement's floor
constexpr int AlignMinTiles = 6;            // tiles that must remain for a fit to count

struct TTransformFit {
    bool Found = false;           // false: fewer than AlignMinTiles (or under half the matches) agreed
    TFrameTransform Transform;
    int Tiles = 0, Kept = 0;      // matches given, and those the fit keeps
    double Residual = 0;          // root mean square residual of the kept tiles, in pixels
    // How much better the fit places the kept tiles than the whole-pixel shift nearest to it
    // (no turn, the translation rounded), as the F statistic of the three parameters:
    //     F = ((S_whole - S_fit) / 3) / (S_fit / (2 Kept - 3)),
    // S the sums of squared residuals. Large when the frame truly turned or moved by a fraction;
    // of the order of 1 when the differences are the tiles' own scatter.
    double Significance = 0;
};

// `matches` in pixel indices of a width x height picture.
TTransformFit FitTransform(const std::vector<TTileMatch>& matches, std::int32_t width, std::int32_t height,
                           double floor);

}  // namespace morvik
