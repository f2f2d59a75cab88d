// The natural merge with ghost removal's masks (WeightedMerge.h), row by row on all threads.
#include <vector>

#include "core/CpuFeatures.h"

#include "hdr/NaturalMerge.h"
#include "hdr/NaturalMergePixel.h"
#include "hdr/NaturalRanks.h"
#include "hdr/WeightedMerge.h"

namespace morvik {

namespace {

// MergeNaturalPixel with w_k m_k for w_k.
void MergeNaturalPixelWeighted(const unsigned char* const* rows, const float* const* masks, int count, int reference,
                               const TNaturalMergeTables& tables, std::int32_t x, float* e) {
    const std::size_t at = std::size_t(x) * 3;
    double r = 0.0, g = 0.0, b = 0.0, weightSum = 0.0;
    // Tells apart the two ways the sum can end at 0: no frame exposes the pixel well, or the masks
    // removed the frames that do.
    bool ownWeights = false;
    for (int k = 0; k < count; ++k) {
        const unsigned char* v = rows[k] + at;
        const double own = tables.Weight[BrightestChannel(v)];
        ownWeights = ownWeights || own != 0.0;
        // A hat weight of 40 under a mask of 0.25 counts as 10; a mask of 0 drops the frame for
        // this pixel.
        const double w = own * double(masks[k][x]);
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
    // The masks changed nothing here, so the pixel gets the same clipped-or-black fallback as in
    // the plain merge.
    if (!ownWeights) {
        MergeNaturalPixel(rows, count, tables, at, e);
        return;
    }
    // Some frame had a weight but its mask took it away, so the reference frame alone decides,
    // even where its own hat weight is 0.
    const unsigned char* v = rows[reference] + at;
    const double* estimate = tables.Radiance.data() + std::size_t(reference) * 256;
    e[0] = float(estimate[v[0]]);
    e[1] = float(estimate[v[1]]);
    e[2] = float(estimate[v[2]]);
}

}  // namespace

// `x` counts from the start of the row for samples, masks and output alike, so callers pass
// unshifted pointers.
void NaturalMergeRowWeighted(const unsigned char* const* rows, const float* const* masks, int count, int reference,
                             const TNaturalMergeTables& tables, std::int32_t from, std::int32_t to, float* out) {
    for (std::int32_t x = from; x < to; ++x)
        MergeNaturalPixelWeighted(rows, masks, count, reference, tables, x, out + std::size_t(x) * 3);
}

void NaturalMergeRanksWeighted(const TSourceHdrBitmap* ranks, int count, const std::vector<double>& exposures,
                               const TResponseCurve& response, const TGhostWeights& weights,
                               TUniversalBmpBase<float>& radiance, TUniversalBmpBase<float>* logLuminance) {
    CheckNaturalRanks(ranks, count, exposures);
    const std::int32_t width = ranks[0].Pixels.Width, height = ranks[0].Pixels.Height;
    const TNaturalMergeTables tables = NaturalMergeTablesFor(exposures, response);
    radiance.Allocate(width, height, 3, 0, 0);
    if (logLuminance != nullptr) logLuminance->Allocate(width, height, 1, 0, 0);
    float* logs = logLuminance != nullptr ? logLuminance->Data : nullptr;
    const std::size_t rowSamples = std::size_t(width) * 3;
#pragma omp parallel
    {
        std::vector<const unsigned char*> rows(static_cast<std::size_t>(count)), shifted(rows.size());
        // One per thread, because it holds the state of the row last given to Prepare, which Ones
        // and Fill then rely on.
        TMaskRow masks(weights);
#pragma omp for schedule(dynamic, 8)
        for (std::int32_t y = 0; y < height; ++y) {
            for (int k = 0; k < count; ++k) rows[std::size_t(k)] = ranks[k].Pixels.Data + std::size_t(y) * rowSamples;
            masks.Prepare(y);
            float* out = radiance.Data + std::size_t(y) * rowSamples;
            for (std::int32_t b = 0; b < weights.BlocksX();) {
                const bool ones = masks.Ones(b);
                // Neighbouring blocks of the same kind are joined into one run: ones, ones, not,
                // ones gives blocks [0, 2), [2, 3) and [3, 4). Longer runs leave fewer pixels to
                // the plain loop.
                std::int32_t e = b + 1;
                while (e < weights.BlocksX() && masks.Ones(e) == ones) ++e;
                const std::int32_t from = weights.SegmentStart(b), to = weights.SegmentStart(e);
                b = e;
                // A run may cover no pixels; `b` has already moved on, so skipping it cannot loop
                // forever.
                if (from >= to) continue;
                if (ones) {
                    // The vector form always starts at pixel 0, so the pointers are moved instead:
                    // a run from pixel 32 starts 96 bytes into each row and 96 floats into the
                    // output.
                    for (int k = 0; k < count; ++k) shifted[std::size_t(k)] = rows[std::size_t(k)] + std::size_t(from) * 3;
                    float* at = out + std::size_t(from) * 3;
                    // Masks of 1 leave each weight as it is, so the unmasked merge gives the same
                    // result here and can use the vector path.
                    const std::int32_t done =
                        UseAvx2() ? NaturalMergeRowAvx2(shifted.data(), count, tables.Radiance.data(), to - from, at)
                                  : 0;
                    NaturalMergeRow(shifted.data(), count, tables, done, to - from, at);
                } else {
                    masks.Fill(from, to);
                    NaturalMergeRowWeighted(rows.data(), masks.Masks(), count, weights.Reference(), tables, from, to, out);
                }
            }
            // Taken once all runs of the row are merged, since a run may end at any pixel and the
            // log needs only the finished floats.
            if (logs != nullptr) NaturalLogLuminanceRun(out, logs + std::size_t(y) * std::size_t(width), std::size_t(width));
        }
    }
}

}  // namespace morvik
