#include "hdr/MergeExposures.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>

#include "hdr/JpegDecoder.h"
#include "hdr/LogIntensity.h"

namespace morvik {

namespace {

// Weights are the sum of a pixel's three samples folded into a tent: highest (382) in the
// middle of the 0 .. 765 range, 0 at black and at white.
constexpr float HighestWeight = 382.0f;
constexpr float LargestSum = 765.0f;
// The floor keeps every radiance value positive, so its logarithm exists.
constexpr double RadianceFloor = 0.01;

// The sort key of an exposure: the sum over all rows of the row's mean sample value, each
// mean truncated to an integer. Row sums are 64-bit so that rows of millions of pixels cannot
// overflow; a key beyond the 32-bit field saturates (only pictures of more than 8 million rows
// get there). The sum is over integers, so splitting the rows between threads is exact.
std::int32_t BrightnessKey(const TUniversalBmpBase<unsigned char>& pixels) {
    const std::int32_t width = pixels.Width;
    const std::int32_t height = pixels.Height;
    if (width <= 0 || height <= 0) return 0;
    const std::int64_t samplesPerRow = 3 * std::int64_t(width);
    std::int64_t total = 0;
#pragma omp parallel for schedule(static) reduction(+ : total)
    for (std::int32_t y = 0; y < height; ++y) {
        const unsigned char* row = pixels.Row(y);
        std::int64_t rowSum = 0;
        for (std::int64_t i = 0; i < samplesPerRow; ++i) rowSum += row[i];
        total += rowSum / samplesPerRow;
    }
    const std::int64_t most = std::numeric_limits<std::int32_t>::max();
    return std::int32_t(total > most ? most : total);
}

struct TRankKey {
    std::int32_t Key;
    std::int32_t Index;
};

// Left minus right. Keys are never negative, so the difference cannot overflow.
int CompareRankKeys(const void* left, const void* right) {
    return static_cast<const TRankKey*>(left)->Key - static_cast<const TRankKey*>(right)->Key;
}

void CheckRanks(const TSourceHdrBitmap* ranks, int count) {
    if (ranks == nullptr || count < 1) throw std::invalid_argument("merging needs at least one exposure");
    const TUniversalBmpBase<unsigned char>& first = ranks[0].Pixels;
    for (int k = 0; k < count; ++k) {
        const TUniversalBmpBase<unsigned char>& p = ranks[k].Pixels;
        if (p.Width != first.Width || p.Height != first.Height || p.Channels != 3 || !p.IsCompact() ||
            (p.Data == nullptr && p.Width != 0 && p.Height != 0))
            throw std::invalid_argument("exposures to merge must be compact R, G, B pictures of one size");
    }
}

// The weight of a pixel in rank k of `count` ranks from the sum s of its three samples: s, clipped
// to at most 382 for the darkest rank and to at least 382 for the brightest, then folded to
// 765 - s above 382. It depends on s and the rank alone, so MergeRow looks it up.
int RankWeight(int s, int k, int count) {
    const int highest = int(HighestWeight), largest = int(LargestSum);
    int w = s;
    if (k == 0 && w > highest) w = highest;
    if (k == count - 1 && w < highest) w = highest;
    if (w > highest) w = largest - w;
    return w;
}

// The per-rank tables of the merge: linear value x rank factor for each sample value, and the
// weight for each sample sum, as a double for the products and as an integer for the sums.
struct TRankTables {
    std::vector<double> Scaled;        // count x 256
    std::vector<double> Weight;        // count x 766
    std::vector<std::int32_t> WeightInt;  // count x 766
};

// One row of the merge: pixels 0 .. width - 1 of the ranks' rows `in[k]` into `out` (R, G, B).
// For every pixel and rank, in rank order, with s = r + g + b and w its weight:
//   acc_c = float(acc_c + (linear(v_c) x factor_k) x w) for c = R, G, B, and weight sum += w;
// then out_c = float(acc_c / weight sum + 0.01), or 0.01 for a weight sum of 0. The weights are
// whole numbers of at most 765 and their sum one of at most 765 x ranks, so integer sums give
// exactly the floats that the same sums on floats would. A weight sum of 0 leaves every acc_c at
// +0 (each product is 0), so dividing by 1 instead gives the very 0.01 of that case.
//
// The ranks are added one after the other for the whole row (rank outer, pixels inner), with the
// per-pixel sums in `scratch` (4 x width): every pixel still adds rank 0 first, then rank 1 and so
// on, with the same roundings, while the pixel loop, free of branches, becomes vector code.
void MergeRow(const unsigned char* const* in, int count, const TRankTables& tables, std::int32_t width,
              float* scratch, float* out) {
    float* accR = scratch;
    float* accG = scratch + width;
    float* accB = scratch + 2 * std::size_t(width);
    std::int32_t* weightSum = reinterpret_cast<std::int32_t*>(scratch + 3 * std::size_t(width));
    for (std::int32_t x = 0; x < width; ++x) accR[x] = accG[x] = accB[x] = 0.0f;
    for (std::int32_t x = 0; x < width; ++x) weightSum[x] = 0;
    for (int k = 0; k < count; ++k) {
        const unsigned char* px = in[k];
        const double* table = tables.Scaled.data() + std::size_t(k) * 256;
        const double* weight = tables.Weight.data() + std::size_t(k) * 766;
        const std::int32_t* weightInt = tables.WeightInt.data() + std::size_t(k) * 766;
        for (std::int32_t x = 0; x < width; ++x) {
            const int r = px[3 * x], g = px[3 * x + 1], b = px[3 * x + 2];
            const int s = r + g + b;
            const double w = weight[s];
            accR[x] = float(double(accR[x]) + table[r] * w);
            accG[x] = float(double(accG[x]) + table[g] * w);
            accB[x] = float(double(accB[x]) + table[b] * w);
            weightSum[x] += weightInt[s];
        }
    }
    for (std::int32_t x = 0; x < width; ++x) {
        const float divisor = float(std::max(weightSum[x], 1));
        out[3 * x] = float(double(accR[x] / divisor) + RadianceFloor);
        out[3 * x + 1] = float(double(accG[x] / divisor) + RadianceFloor);
        out[3 * x + 2] = float(double(accB[x] / divisor) + RadianceFloor);
    }
}

// ---- Vector width ----------------------------------------------------------------------------
// MergeRow compiled once more for AVX2, chosen at run time: the same loops with wider vectors
// and gathered table reads; every operation rounds as its scalar form (no fused multiply-add).
__attribute__((target("avx2"), flatten)) void MergeRowAvx2(const unsigned char* const* in, int count,
                                                           const TRankTables& tables, std::int32_t width,
                                                           float* scratch, float* out) {
    MergeRow(in, count, tables, width, scratch, out);
}

// All rows of the merge into `out`; with `intensity` given, each merged row is split into
// colour ratios and log2 luminance right away, while it is still in the cache. Every pixel
// depends on its own samples only, so rows may go to any thread.
void MergeRows(const unsigned char* const* data, int count, const TRankTables& tables, std::int32_t width,
               std::int32_t height, float* out, float* intensity) {
    const bool wide = __builtin_cpu_supports("avx2");
    const std::size_t rowSamples = std::size_t(width) * 3;
#pragma omp parallel
    {
        std::vector<float> scratch(4 * std::size_t(width));
        std::vector<const unsigned char*> rows(static_cast<std::size_t>(count));
#pragma omp for schedule(dynamic, 8)
        for (std::int32_t y = 0; y < height; ++y) {
            for (int k = 0; k < count; ++k) rows[std::size_t(k)] = data[k] + std::size_t(y) * rowSamples;
            float* o = out + std::size_t(y) * rowSamples;
            if (wide)
                MergeRowAvx2(rows.data(), count, tables, width, scratch.data(), o);
            else
                MergeRow(rows.data(), count, tables, width, scratch.data(), o);
            if (intensity != nullptr) ComputeLogIntensityRun(o, intensity + std::size_t(y) * std::size_t(width), width);
        }
    }
}

}  // namespace

void OrderExposures(TSourceHdrBitmap* records, int count) {
    if (records == nullptr || count < 2) return;
    // The records hold planes, which are not to be copied with memcpy by qsort: sort plain
    // {key, index} pairs and then hand each plane on to its new place.
    std::unique_ptr<TRankKey[]> keys(new TRankKey[std::size_t(count)]);
    for (int i = 0; i < count; ++i) keys[i] = TRankKey{records[i].BrightnessSum, i};
    std::qsort(keys.get(), std::size_t(count), sizeof(TRankKey), &CompareRankKeys);

    std::unique_ptr<TSourceHdrBitmap[]> sorted(new TSourceHdrBitmap[std::size_t(count)]);
    for (int r = 0; r < count; ++r) {
        TSourceHdrBitmap& from = records[keys[r].Index];
        sorted[r].Pixels.TakeOver(from.Pixels);  // `from` is left a view: nothing is freed twice
        sorted[r].BrightnessSum = from.BrightnessSum;
    }
    for (int r = 0; r < count; ++r) {
        records[r].Pixels.TakeOver(sorted[r].Pixels);
        records[r].BrightnessSum = sorted[r].BrightnessSum;
    }
}

namespace {

// Merges ranks into `output` and, with `intensity` given, splits it into colour ratios and
// log2 luminance there and then.
void MergeRanks(const TSourceHdrBitmap* ranks, int count, TUniversalBmpBase<float>& output,
                TUniversalBmpBase<float>* intensity, float exposureStep, float cameraGamma) {
    CheckRanks(ranks, count);
    const std::int32_t width = ranks[0].Pixels.Width;
    const std::int32_t height = ranks[0].Pixels.Height;

    // Every sample is one of 256 values, so its linearisation is looked up instead of being
    // raised to the gamma per sample. The table holds the same doubles the power would give.
    const float inv255 = 1.0f / 255.0f;
    double linear[256];
    for (int v = 0; v < 256; ++v) linear[v] = std::pow(double(float(v) * inv255), double(cameraGamma));

    // Each brighter rank is multiplied by one more factor of the step. The per-rank table holds
    // linear value x factor, the first of the two products that every sample adds, so the
    // sum still sees (linear x factor) x weight, rounded as before.
    TRankTables tables;
    tables.Scaled.resize(std::size_t(count) * 256);
    tables.Weight.resize(std::size_t(count) * 766);
    tables.WeightInt.resize(std::size_t(count) * 766);
    std::unique_ptr<const unsigned char*[]> data(new const unsigned char*[std::size_t(count)]);
    for (int k = 0; k < count; ++k) {
        const double factor = double(float(std::pow(double(exposureStep), double(k))));
        for (int v = 0; v < 256; ++v) tables.Scaled[std::size_t(k) * 256 + std::size_t(v)] = linear[v] * factor;
        for (int sum = 0; sum <= 765; ++sum) {
            const std::size_t at = std::size_t(k) * 766 + std::size_t(sum);
            tables.WeightInt[at] = RankWeight(sum, k, count);
            tables.Weight[at] = double(tables.WeightInt[at]);
        }
        data[k] = ranks[k].Pixels.Data;
    }

    output.Allocate(width, height, 3, 0, 0);
    AdviseHugePages(output.Data, output.ByteCount());
    if (intensity != nullptr) {
        intensity->Allocate(width, height, 1, 0, 0);
        AdviseHugePages(intensity->Data, intensity->ByteCount());
    }
    MergeRows(data.get(), count, tables, width, height, output.Data,
              intensity != nullptr ? intensity->Data : nullptr);
}

// The load, order and merge phases; `intensity` as in MergeRanks.
std::int32_t MergeFiles(const std::vector<std::string>& names, TUniversalBmpBase<float>& output,
                        TUniversalBmpBase<float>* intensity, float exposureStep, float cameraGamma) {
    if (names.empty()) return 1;
    // Every record is released on every way out, exceptions included.
    std::unique_ptr<TSourceHdrBitmap[]> records(new TSourceHdrBitmap[names.size()]);
    const std::int32_t result = LoadExposures(names, records.get());
    if (result != 0) return result;
    const int count = int(names.size());
    OrderExposures(records.get(), count);
    MergeRanks(records.get(), count, output, intensity, exposureStep, cameraGamma);
    return 0;
}

}  // namespace

void MergeOrderedExposures(const TSourceHdrBitmap* ranks, int count, TUniversalBmpBase<float>& output,
                           float exposureStep, float cameraGamma) {
    MergeRanks(ranks, count, output, nullptr, exposureStep, cameraGamma);
}

std::int32_t LoadExposures(const std::vector<std::string>& names, TSourceHdrBitmap* records) {
    const int count = int(names.size());
    if (count == 0) return 1;  // no first file: reported like an unusable first file

    // Step 1, file after file in list order: read each file and its header and make every check
    // the header allows. The first unusable file (empty picture, other size) or the first error
    // ends this step, so no file after it is opened.
    std::vector<std::unique_ptr<TJpegFileReader>> readers(static_cast<std::size_t>(count));
    int usable = 0;           // files 0 .. usable - 1 passed every header check
    std::int32_t result = 0;  // the position of the first unusable file, if one was found
    std::exception_ptr headerError;
    TJpegInfo size;
    try {
        for (; usable < count; ++usable) {
            auto reader = std::make_unique<TJpegFileReader>(names[std::size_t(usable)]);
            const TJpegInfo& declared = reader->Declared();
            if (usable == 0) {
                if (declared.Width == 0 || declared.Height == 0) {
                    result = 1;
                    break;
                }
                size = declared;
            } else if (declared.Width != size.Width || declared.Height != size.Height) {
                result = usable + 1;
                break;
            }
            reader->CheckDecodable();
            readers[std::size_t(usable)] = std::move(reader);
        }
    } catch (...) {
        headerError = std::current_exception();
    }

    // Step 2: decode the files that passed, each on a thread of its own. A file's picture and key
    // depend on that file alone, so they are the same whichever thread decodes it and in
    // whatever order. Failures are collected per file; the first in list order is reported,
    // which is the one a decoding in list order would have stopped at.
    std::vector<std::exception_ptr> decodeErrors(static_cast<std::size_t>(usable));
    const int threads = std::max(1, std::min(usable, omp_get_max_threads()));
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) if (usable > 1)
    for (int i = 0; i < usable; ++i) {
        try {
            readers[std::size_t(i)]->Decode(records[i].Pixels);
            readers[std::size_t(i)].reset();  // the file's bytes are no longer needed
        } catch (...) {
            decodeErrors[std::size_t(i)] = std::current_exception();
        }
    }
    for (const std::exception_ptr& error : decodeErrors)
        if (error) std::rethrow_exception(error);
    if (headerError) std::rethrow_exception(headerError);
    if (result != 0) return result;

    // The keys: integer sums, split over rows between all threads.
    for (int i = 0; i < count; ++i) records[i].BrightnessSum = BrightnessKey(records[i].Pixels);
    return 0;
}

std::int32_t MergeExposures(const std::vector<std::string>& names, TUniversalBmpBase<float>& output,
                            float exposureStep, float cameraGamma) {
    return MergeFiles(names, output, nullptr, exposureStep, cameraGamma);
}

std::int32_t MergeExposuresWithLogIntensity(const std::vector<std::string>& names, TUniversalBmpBase<float>& colour,
                                            TUniversalBmpBase<float>& intensity, float exposureStep,
                                            float cameraGamma) {
    return MergeFiles(names, colour, &intensity, exposureStep, cameraGamma);
}

}  // namespace morvik
