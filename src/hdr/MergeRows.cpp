/*
 * Merges rows of ordered exposures into radiance or, when an intensity plane is given, straight
 * into colour ratios and log intensity. MergeRows shares the rows out among threads, each with a
 * TRowMerger that finds the row in every rank and hands it to MergeRowOf. There the AVX2 routines
 * take the leading pixels where available, and the plain ones finish the row.
 */
#include "hdr/MergeRows.h"

#include "core/CpuFeatures.h"
#include "hdr/LogIntensity.h"
#include "hdr/MergeRowSplitAvx2.h"

namespace morvik {

// Rows_ is scratch that Merge overwrites for each row, so one merger must not be shared between
// threads.
TRowMerger::TRowMerger(const TRankTables& tables, int count, std::int32_t width, float* out, float* intensity)
    : Tables_(tables), Count_(count), Width_(width), Out_(out), Intensity_(intensity),
      Rows_(static_cast<std::size_t>(count)) {}

void TRowMerger::Merge(const unsigned char* const* data, std::int32_t firstRow, std::int32_t endRow) {
    const std::size_t rowSamples = std::size_t(Width_) * 3;
    for (std::int32_t y = firstRow; y < endRow; ++y) {
        for (int k = 0; k < Count_; ++k) Rows_[std::size_t(k)] = data[k] + std::size_t(y) * rowSamples;
        MergeRowOf(Rows_.data(), y);
    }
}

// `rows` already point at the row's first pixel in each rank; `y` only places the output.
void TRowMerger::MergeRowOf(const unsigned char* const* rows, std::int32_t y) {
    const std::size_t rowSamples = std::size_t(Width_) * 3;
    float* o = Out_ + std::size_t(y) * rowSamples;
    if (Intensity_ == nullptr) {
        // For a width of 21 the vector path does 16 pixels and MergeRow the last 5; without AVX2
        // `done` is 0 and MergeRow does them all.
        const std::int32_t done = UseAvx2() ? MergeRowAvx2(rows, Count_, Tables_.Scaled.data(), Width_, o) : 0;
        MergeRow(rows, Count_, Tables_, done, Width_, o);
        return;
    }
    // Merged and split at once where the vector paths can; the pixels they leave, in turn.
    float* e = Intensity_ + std::size_t(y) * std::size_t(Width_);
    const std::int32_t done = UseAvx2() ? MergeRowSplitAvx2(rows, Count_, Tables_.Scaled.data(), Width_, o, e) : 0;
    MergeRow(rows, Count_, Tables_, done, Width_, o);
    ComputeLogIntensityRun(o + std::size_t(done) * 3, e + done, std::size_t(Width_ - done));
}

void MergeRows(const unsigned char* const* data, int count, const TRankTables& tables, std::int32_t width,
               std::int32_t height, float* out, float* intensity) {
#pragma omp parallel
    {
        TRowMerger merger(tables, count, width, out, intensity);
#pragma omp for schedule(dynamic, 8)
        for (std::int32_t y = 0; y < height; ++y) merger.Merge(data, y, y + 1);
    }
}

}  // namespace morvik
