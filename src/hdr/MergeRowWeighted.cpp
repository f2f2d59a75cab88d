// The specified merge with ghost removal's masks (WeightedMerge.h), row by row on all threads.
#include <algorithm>
#include <vector>

#include "core/CpuFeatures.h"
#include "hdr/LogIntensity.h"
#include "hdr/WeightedMerge.h"

namespace morvik {

// Merges like MergeRow, but divides each rank's say by its mask m: the sample itself counts with
// its tent weight times m, and the sample that Predict gives for the rank counts with its own tent
// weight times 1 - m. In a middle rank with a sample sum of 300, m = 0.25 and a predicted sum of
// 200, the two weights are 75 and 150, so the rank adds 225 to weightSum. `in`, `masks` and `out`
// are all indexed from pixel 0, whatever `first` is.
void MergeRowWeighted(const unsigned char* const* in, const float* const* masks, const TGhostWeights& weights,
                      const TRankTables& tables, std::int32_t first, std::int32_t end, float* out) {
    const int count = weights.Count(), reference = weights.Reference();
    const int last = count - 1;
    for (std::int32_t x = first; x < end; ++x) {
        const std::size_t at = std::size_t(x) * 3;
        float sumR = 0.0f, sumG = 0.0f, sumB = 0.0f, weightSum = 0.0f;
        // The tent weights before masking: they tell a pixel that lost its weight to masks and
        // predictions from one whose samples weigh 0 in every rank.
        int ownWeights = 0;
        for (int k = 0; k <= last; ++k) {
            const unsigned char* v = in[k] + at;
            const double* scaled = tables.Rank(k);  // L(v) f_k
            const int own = TentWeight(v[0] + v[1] + v[2], k, last);
            const float m = masks[k][x];
            const float w = float(own) * m;
            sumR = float(double(sumR) + scaled[v[0]] * double(w));
            sumG = float(double(sumG) + scaled[v[1]] * double(w));
            sumB = float(double(sumB) + scaled[v[2]] * double(w));
            weightSum = weightSum + w;
            ownWeights += own;
            // At exactly 1 the prediction would weigh 0, and multiplying by m has changed nothing,
            // so the rank's terms are those of MergeRow bit for bit.
            if (m == 1.0f) continue;
            // The rest of the rank's weight goes to what it would have shown, predicted.
            unsigned char p[3];
            weights.Predict(in, at, k, p);
            const float wp = float(TentWeight(p[0] + p[1] + p[2], k, last)) * (1.0f - m);
            sumR = float(double(sumR) + scaled[p[0]] * double(wp));
            sumG = float(double(sumG) + scaled[p[1]] * double(wp));
            sumB = float(double(sumB) + scaled[p[2]] * double(wp));
            weightSum = weightSum + wp;
        }
        float* e = out + at;
        if (weightSum > 0.0f) {
            e[0] = float(double(sumR / weightSum) + RadianceFloor);
            e[1] = float(double(sumG / weightSum) + RadianceFloor);
            e[2] = float(double(sumB / weightSum) + RadianceFloor);
        } else if (ownWeights > 0) {
            // The samples had weight, but masks of 0 and predictions of weight 0 took it all. The
            // reference rank's sample then stands alone, rounded to float before the floor is
            // added, just as the mean is above.
            const unsigned char* v = in[reference] + at;
            const double* scaled = tables.Rank(reference);
            for (int c = 0; c < 3; ++c) e[c] = float(double(float(scaled[v[c]])) + RadianceFloor);
        } else {
            e[0] = e[1] = e[2] = float(RadianceFloor);
        }
    }
}

TMaskRow::TMaskRow(const TGhostWeights& weights)
    : Weights_(weights), Columns_(std::size_t(weights.Count()) * std::size_t(weights.BlocksX())),
      Masks_(std::size_t(weights.Count()) * std::size_t(weights.Width())), Pointers_(std::size_t(weights.Count())),
      Ones_(std::size_t(weights.BlocksX())), One_(std::size_t(weights.BlocksX())) {
    // Rank k's masks start at k x Width. The pointers lead into this object's own Masks_, so they
    // hold only while that vector keeps its storage.
    for (int k = 0; k < weights.Count(); ++k)
        Pointers_[std::size_t(k)] = Masks_.data() + std::size_t(k) * std::size_t(weights.Width());
}

// Has to run for row y before Ones or Fill is asked about that row: it decides which segments are
// free of masking and loads the block columns that Fill works from.
void TMaskRow::Prepare(std::int32_t y) {
    const std::int32_t blocks = Weights_.BlocksX();
    std::fill(Ones_.begin(), Ones_.end(), static_cast<unsigned char>(1));
    // The block columns where some rank's mask may differ from 1 on the block rows of row y: every
    // other column's masks are 1, and so are the pixels' between two such columns.
    std::int32_t r0, r1;
    Weights_.RowsOf(y, r0, r1);
    std::int32_t lo = blocks, hi = -1;
    for (int k = 0; k < Weights_.Count(); ++k) {
        std::int32_t x0, y0, x1, y1;
        Weights_.Changed(k, x0, y0, x1, y1);
        // The boxes include both ends, and x1 < x0 marks an empty one. Boxes that miss the block
        // rows r0 .. r1 cannot affect this row.
        if (x1 < x0 || y1 < r0 || y0 > r1) continue;
        lo = std::min(lo, x0), hi = std::max(hi, x1);
    }
    // No box touches the row, so every segment stays 1. Columns_ keeps an earlier row's values,
    // which is harmless as long as Fill is called only for segments whose Ones is 0.
    if (hi < lo) return;
    // Fill reads the columns on either side of a segment: one more on each side.
    const std::int32_t from = std::max(lo - 1, 0), to = std::min(hi + 1, blocks - 1);
    for (int k = 0; k < Weights_.Count(); ++k)
        Weights_.Columns(k, y, Columns_.data() + std::size_t(k) * std::size_t(blocks), from, to + 1);
    for (std::int32_t b = from; b <= to; ++b) {
        unsigned char one = 1;
        for (int k = 0; k < Weights_.Count(); ++k)
            if (Columns_[std::size_t(k) * std::size_t(blocks) + std::size_t(b)] != 1.0f) one = 0;
        One_[std::size_t(b)] = one;
    }
    // Segment b needs column b and the one after it to be 1 in every rank; the last segment has
    // only its own. With a box over columns 5 .. 7 of 20, columns 4 .. 8 are loaded and only
    // segments 4 .. 7 can turn 0. Column 9 was not loaded, so One_ there may be stale and 1 is
    // taken instead.
    for (std::int32_t b = from; b <= to; ++b) {
        const std::int32_t next = std::min(b + 1, blocks - 1);
        Ones_[std::size_t(b)] = One_[std::size_t(b)] & (next > to ? 1 : One_[std::size_t(next)]);
    }
}

// Writes only pixels from .. to - 1 of each rank's mask row; the others keep what an earlier call
// left.
void TMaskRow::Fill(std::int32_t from, std::int32_t to) {
    const std::int32_t blocks = Weights_.BlocksX();
    for (int k = 0; k < Weights_.Count(); ++k) {
        const float* column = Columns_.data() + std::size_t(k) * std::size_t(blocks);
        float* out = Masks_.data() + std::size_t(k) * std::size_t(Weights_.Width());
        for (std::int32_t x = from; x < to; ++x) out[x] = Weights_.FromColumns(column, x);
    }
}

void MergeRowsWeighted(const unsigned char* const* data, int count, const TRankTables& tables, std::int32_t width,
                       std::int32_t height, const TGhostWeights& weights, float* out, float* intensity) {
    const std::size_t rowSamples = std::size_t(width) * 3;
#pragma omp parallel
    {
        // Row pointers and masks are scratch that changes with every row, so each thread has its
        // own.
        std::vector<const unsigned char*> rows(static_cast<std::size_t>(count)), shifted(rows.size());
        TMaskRow masks(weights);
#pragma omp for schedule(dynamic, 8)
        for (std::int32_t y = 0; y < height; ++y) {
            for (int k = 0; k < count; ++k) rows[std::size_t(k)] = data[k] + std::size_t(y) * rowSamples;
            masks.Prepare(y);
            float* o = out + std::size_t(y) * rowSamples;
            for (std::int32_t b = 0; b < weights.BlocksX();) {
                // A run of segments of one kind.
                const bool ones = masks.Ones(b);
                std::int32_t e = b + 1;
                while (e < weights.BlocksX() && masks.Ones(e) == ones) ++e;
                const std::int32_t from = weights.SegmentStart(b), to = weights.SegmentStart(e);
                // Advanced before the empty-run test below, so that a run without pixels cannot
                // loop forever.
                b = e;
                if (from >= to) continue;
                if (ones) {
                    // As the merge without masks, from pixel `from` on.
                    for (int k = 0; k < count; ++k) shifted[std::size_t(k)] = rows[std::size_t(k)] + std::size_t(from) * 3;
                    float* at = o + std::size_t(from) * 3;
                    const std::int32_t done =
                        UseAvx2() ? MergeRowAvx2(shifted.data(), count, tables.Scaled.data(), to - from, at) : 0;
                    MergeRow(shifted.data(), count, tables, done, to - from, at);
                } else {
                    masks.Fill(from, to);
                    MergeRowWeighted(rows.data(), masks.Masks(), weights, tables, from, to, o);
                }
            }
            // Waits until all runs of the row are merged, because it turns the radiance in `o`
            // into colour ratios in place.
            if (intensity != nullptr)
                ComputeLogIntensityRun(o, intensity + std::size_t(y) * std::size_t(width), std::size_t(width));
        }
    }
}

}  // namespace morvik
