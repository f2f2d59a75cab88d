// Both merges with ghost removal's masks (GhostMask.h): each rank's weight at a pixel multiplied by
// its mask there, m_k in [0, 1].
//
// Per pixel, with w_k the merge's own weight and m_k the mask:
//   w'_k = w_k m_k, and the merge's weighted mean with w'_k in place of w_k;
//   in the specified merge, the rest of each rank's weight, (1 - m_k) w(p_k), goes to p_k, the
//   samples that rank k would have shown there as predicted from the pixel's judge
//   (TGhostWeights::Predict). That merge scales rank k's linear values by step^k instead of
//   dividing them by the exposure (an odd rule it keeps), so its ranks' estimates differ by
//   design and leaving a rank out shifts the result: a masked bright frame left a dark patch
//   where the object had been. The natural merge's estimates agree, and there the weight simply
//   goes;
//   where the w'_k add up to 0 while the w_k did not (the masks took out every frame that saw
//   the pixel well), the reference rank's own estimate: L(v) f_r + 0.01 in the specified merge,
//   Linear[v] / t_r in the natural one;
//   where the w_k themselves add up to 0, what the merge without masks gives.
// With every mask 1 the products are the weights themselves, so the bits are those of the merge
// without masks. The whole-picture merges therefore hand the pixels whose masks are all 1 (most
// of them) to the merges without masks, on their AVX2 paths where UseAvx2() holds, and only the
// others to these loops, which are the plain statement and have no vector form yet.
#pragma once

#include <cstdint>
#include <vector>

#include "hdr/GhostMask.h"
#include "hdr/MergeRow.h"
#include "hdr/NaturalMergeRow.h"

namespace morvik {

// The specified merge's pixels first .. end - 1 of one row (as MergeRow), masks[k] the row of
// rank k's multipliers from pixel 0.
void MergeRowWeighted(const unsigned char* const* in, const float* const* masks, const TGhostWeights& weights,
                      const TRankTables& tables, std::int32_t first, std::int32_t end, float* out);

// MergeRows with the masks of `weights` (of this width and height and rank count).
void MergeRowsWeighted(const unsigned char* const* data, int count, const TRankTables& tables, std::int32_t width,
                       std::int32_t height, const TGhostWeights& weights, float* out, float* intensity);

// One thread's masks of one row: every rank's at the block columns, which segments of the row
// (TGhostWeights::SegmentStart) have all masks 1, and each rank's masks of given pixels.
class TMaskRow {
public:
    explicit TMaskRow(const TGhostWeights& weights);
    void Prepare(std::int32_t y);
    // Whether every rank's mask is 1 over segment b.
    bool Ones(std::int32_t b) const { return Ones_[std::size_t(b)] != 0; }
    // Rank k's masks of pixels [from, to) into Masks()[k][from .. to - 1].
    void Fill(std::int32_t from, std::int32_t to);
    const float* const* Masks() const { return Pointers_.data(); }

private:
    const TGhostWeights& Weights_;
    std::vector<float> Columns_, Masks_;
    std::vector<const float*> Pointers_;
    std::vector<unsigned char> Ones_, One_;
};

// The natural merge's pixels [from, to) of one row (as NaturalMergeRow) with the masks' rows.
void NaturalMergeRowWeighted(const unsigned char* const* rows, const float* const* masks, int count, int reference,
                             const TNaturalMergeTables& tables, std::int32_t from, std::int32_t to, float* out);

// NaturalMergeRanks with the masks of `weights`.
void NaturalMergeRanksWeighted(const TSourceHdrBitmap* ranks, int count, const std::vector<double>& exposures,
                               const TResponseCurve& response, const TGhostWeights& weights,
                               TUniversalBmpBase<float>& radiance, TUniversalBmpBase<float>* logLuminance = nullptr);

}  // namespace morvik
