#include "hdr/MergeExposures.h"

#include <immintrin.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "hdr/JpegDecoder.h"
#include "hdr/LogIntensity.h"
#include "core/CpuFeatures.h"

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
std::int64_t RowMean(const unsigned char* row, std::int32_t width) {
    const std::int64_t samplesPerRow = 3 * std::int64_t(width);
    std::int64_t rowSum = 0;
    for (std::int64_t i = 0; i < samplesPerRow; ++i) rowSum += row[i];
    return rowSum / samplesPerRow;
}

std::int32_t SaturatedKey(std::int64_t total) {
    const std::int64_t most = std::numeric_limits<std::int32_t>::max();
    return std::int32_t(total > most ? most : total);
}

std::int32_t BrightnessKey(const TUniversalBmpBase<unsigned char>& pixels) {
    const std::int32_t width = pixels.Width;
    const std::int32_t height = pixels.Height;
    if (width <= 0 || height <= 0) return 0;
    std::int64_t total = 0;
#pragma omp parallel for schedule(static) reduction(+ : total)
    for (std::int32_t y = 0; y < height; ++y) total += RowMean(pixels.Row(y), width);
    return SaturatedKey(total);
}

struct TRankKey {
    std::int32_t Key;
    std::int32_t Index;
};

// Left minus right. Keys are never negative, so the difference cannot overflow.
int CompareRankKeys(const void* left, const void* right) {
    return static_cast<const TRankKey*>(left)->Key - static_cast<const TRankKey*>(right)->Key;
}

// The order of the records by key, darkest first: order[r] is the record at rank r. The
// run-time library's quicksort on {key, index} pairs, which decides equal keys in its own way.
std::vector<int> RankOrder(const std::int32_t* keys, int count) {
    std::vector<TRankKey> pairs(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) pairs[std::size_t(i)] = TRankKey{keys[i], i};
    std::qsort(pairs.data(), pairs.size(), sizeof(TRankKey), &CompareRankKeys);
    std::vector<int> order(static_cast<std::size_t>(count));
    for (int r = 0; r < count; ++r) order[std::size_t(r)] = pairs[std::size_t(r)].Index;
    return order;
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

// The per-rank table of the merge: linear value x rank factor for each sample value.
struct TRankTables {
    std::vector<double> Scaled;  // count x 256
};

// One row of the merge: pixels 0 .. width - 1 of the ranks' rows `in[k]` into `out` (R, G, B).
void MergeRow(const unsigned char* const* in, int count, const TRankTables& tables, std::int32_t width,
              float* out) {
    const int last = count - 1;
    const int highest = int(HighestWeight), largest = int(LargestSum);
    for (std::int32_t x = 0; x < width; ++x) {
        const std::size_t at = std::size_t(x) * 3;
        float accR = 0.0f, accG = 0.0f, accB = 0.0f, weightSum = 0.0f;
        for (int k = 0; k <= last; ++k) {
            const unsigned char* px = in[k] + at;
            const double* table = tables.Scaled.data() + std::size_t(k) * 256;
            // The weight is a whole number of at most 765, so integer steps give exactly
            // the float that the same steps on floats would.
            int w = px[0] + px[1] + px[2];
            if (k == 0 && w > highest) w = highest;
            if (k == last && w < highest) w = highest;
            if (w > highest) w = largest - w;
            const double wd = double(w);
            accR = float(double(accR) + table[px[0]] * wd);
            accG = float(double(accG) + table[px[1]] * wd);
            accB = float(double(accB) + table[px[2]] * wd);
            weightSum = weightSum + float(w);
        }
        float* o = out + at;
        if (weightSum > 0.0f) {
            o[0] = float(double(accR / weightSum) + RadianceFloor);
            o[1] = float(double(accG / weightSum) + RadianceFloor);
            o[2] = float(double(accB / weightSum) + RadianceFloor);
        } else {
            o[0] = o[1] = o[2] = float(RadianceFloor);
        }
    }
}

// The table entries of channel c of four pixels, whose samples are p[0 .. 11].
__attribute__((target("avx2"))) inline __m256d Entries(const double* table, const unsigned char* p, int c) {
    return _mm256_setr_pd(table[p[c]], table[p[c + 3]], table[p[c + 6]], table[p[c + 9]]);
}

// float(double(acc) + entry x weight) in each lane.
__attribute__((target("avx2"))) inline __m128 AddWeighted(__m128 acc, __m256d entries, __m256d weights) {
    return _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(acc), _mm256_mul_pd(entries, weights)));
}

// MergeRow four pixels at a time with AVX2: the same steps per pixel on vectors. The weights are
// whole numbers and are clamped and folded with integer minimum, maximum and subtraction; each
// product and sum is the double operation of the scalar loop, rounded to float where it rounds
// (no multiply-add is fused), and the division is the same float division. Pixels whose weights
// add up to 0 divide by 1 instead and then take the floor, as the scalar loop gives them. The
// table entries are loaded one by one: on this machine that is faster than gathering them.
// (24 MP merged on one thread of this 15-core machine, fresh output pages included: about 285 ms
// with the scalar loop, 250 ms with gathered entries, 190 ms with this.)
// Returns the number of pixels merged; the last few of a row are left to MergeRow.
__attribute__((target("avx2"))) std::int32_t MergeRowAvx2(const unsigned char* const* in, int count,
                                                          const TRankTables& tables, std::int32_t width, float* out) {
    const int last = count - 1;
    // Samples of four pixels (12 bytes) into the 32-bit lanes of their channel.
    const __m128i takeR = _mm_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
    const __m128i takeG = _mm_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1);
    const __m128i takeB = _mm_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
    const __m128i highest = _mm_set1_epi32(int(HighestWeight)), largest = _mm_set1_epi32(int(LargestSum));
    const __m256d radianceFloor = _mm256_set1_pd(RadianceFloor);
    const __m128 floorValue = _mm_set1_ps(float(RadianceFloor)), one = _mm_set1_ps(1.0f);
    std::int32_t x = 0;
    // Each step reads 16 bytes from 3 x: at least 4 bytes beyond the four pixels must exist.
    for (; x + 6 <= width; x += 4) {
        const std::size_t at = std::size_t(x) * 3;
        __m128 accR = _mm_setzero_ps(), accG = _mm_setzero_ps(), accB = _mm_setzero_ps();
        __m128 weightSum = _mm_setzero_ps();
        for (int k = 0; k <= last; ++k) {
            const unsigned char* p = in[k] + at;
            const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i r = _mm_shuffle_epi8(px, takeR), g = _mm_shuffle_epi8(px, takeG),
                          b = _mm_shuffle_epi8(px, takeB);
            __m128i w = _mm_add_epi32(_mm_add_epi32(r, g), b);
            if (k == 0) w = _mm_min_epi32(w, highest);
            if (k == last) w = _mm_max_epi32(w, highest);
            w = _mm_blendv_epi8(w, _mm_sub_epi32(largest, w), _mm_cmpgt_epi32(w, highest));
            const __m256d wd = _mm256_cvtepi32_pd(w);
            const double* table = tables.Scaled.data() + std::size_t(k) * 256;
            accR = AddWeighted(accR, Entries(table, p, 0), wd);
            accG = AddWeighted(accG, Entries(table, p, 1), wd);
            accB = AddWeighted(accB, Entries(table, p, 2), wd);
            weightSum = _mm_add_ps(weightSum, _mm_cvtepi32_ps(w));
        }
        const __m128 weighted = _mm_cmpgt_ps(weightSum, _mm_setzero_ps());
        const __m128 divisor = _mm_blendv_ps(one, weightSum, weighted);
        alignas(16) float channel[3][4];
        const __m128* acc[3] = {&accR, &accG, &accB};
        for (int c = 0; c < 3; ++c) {
            const __m128 mean =
                _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(_mm_div_ps(*acc[c], divisor)), radianceFloor));
            _mm_store_ps(channel[c], _mm_blendv_ps(floorValue, mean, weighted));
        }
        float* o = out + at;
        for (int j = 0; j < 4; ++j) {
            o[3 * j] = channel[0][j];
            o[3 * j + 1] = channel[1][j];
            o[3 * j + 2] = channel[2][j];
        }
    }
    return x;
}

// Merges rows of the ranks' pictures (data[k] for rank k, all of one width) into `out` and,
// with `intensity` given, splits each merged row into colour ratios and log2 luminance right
// away, while it is still in the cache. Holds one thread's scratch rows.
class TRowMerger {
public:
    TRowMerger(const TRankTables& tables, int count, std::int32_t width, float* out, float* intensity)
        : Tables_(tables), Count_(count), Width_(width), Out_(out), Intensity_(intensity),
          Rows_(static_cast<std::size_t>(count)), Rest_(static_cast<std::size_t>(count)) {}

    void Merge(const unsigned char* const* data, std::int32_t firstRow, std::int32_t endRow) {
        const std::size_t rowSamples = std::size_t(Width_) * 3;
        for (std::int32_t y = firstRow; y < endRow; ++y) {
            for (int k = 0; k < Count_; ++k) Rows_[std::size_t(k)] = data[k] + std::size_t(y) * rowSamples;
            float* o = Out_ + std::size_t(y) * rowSamples;
            const std::int32_t done = UseAvx2() ? MergeRowAvx2(Rows_.data(), Count_, Tables_, Width_, o) : 0;
            if (done < Width_) {
                for (int k = 0; k < Count_; ++k) Rest_[std::size_t(k)] = Rows_[std::size_t(k)] + std::size_t(done) * 3;
                MergeRow(Rest_.data(), Count_, Tables_, Width_ - done, o + std::size_t(done) * 3);
            }
            if (Intensity_ != nullptr)
                ComputeLogIntensityRun(o, Intensity_ + std::size_t(y) * std::size_t(Width_), std::size_t(Width_));
        }
    }

private:
    const TRankTables& Tables_;
    int Count_;
    std::int32_t Width_;
    float* Out_;
    float* Intensity_;
    std::vector<const unsigned char*> Rows_;
    std::vector<const unsigned char*> Rest_;  // the rows from the first pixel the vector code left
};

// All rows of the merge. Every pixel depends on its own samples only, so rows may go to any
// thread.
void MergeRows(const unsigned char* const* data, int count, const TRankTables& tables, std::int32_t width,
               std::int32_t height, float* out, float* intensity) {
#pragma omp parallel
    {
        TRowMerger merger(tables, count, width, out, intensity);
#pragma omp for schedule(dynamic, 8)
        for (std::int32_t y = 0; y < height; ++y) merger.Merge(data, y, y + 1);
    }
}

}  // namespace

void OrderExposures(TSourceHdrBitmap* records, int count) {
    if (records == nullptr || count < 2) return;
    // The records hold planes, which are not to be copied with memcpy by qsort: sort plain
    // {key, index} pairs and then hand each plane on to its new place.
    std::vector<std::int32_t> keys(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) keys[std::size_t(i)] = records[i].BrightnessSum;
    const std::vector<int> order = RankOrder(keys.data(), count);

    std::unique_ptr<TSourceHdrBitmap[]> sorted(new TSourceHdrBitmap[std::size_t(count)]);
    for (int r = 0; r < count; ++r) {
        TSourceHdrBitmap& from = records[order[std::size_t(r)]];
        sorted[r].Pixels.TakeOver(from.Pixels);  // `from` is left a view: nothing is freed twice
        sorted[r].BrightnessSum = from.BrightnessSum;
    }
    for (int r = 0; r < count; ++r) {
        records[r].Pixels.TakeOver(sorted[r].Pixels);
        records[r].BrightnessSum = sorted[r].BrightnessSum;
    }
}

namespace {

// The tables of a merge of `count` ranks.
TRankTables RankTablesFor(int count, float exposureStep, float cameraGamma) {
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
    for (int k = 0; k < count; ++k) {
        const double factor = double(float(std::pow(double(exposureStep), double(k))));
        for (int v = 0; v < 256; ++v) tables.Scaled[std::size_t(k) * 256 + std::size_t(v)] = linear[v] * factor;
    }
    return tables;
}

// Allocates the merge's output planes: `output` always, `intensity` when given.
void AllocateMergePlanes(std::int32_t width, std::int32_t height, TUniversalBmpBase<float>& output,
                         TUniversalBmpBase<float>* intensity) {
    output.Allocate(width, height, 3, 0, 0);
    if (intensity != nullptr) {
        intensity->Allocate(width, height, 1, 0, 0);
    }
}

// Merges ranks into `output` and, with `intensity` given, splits it into colour ratios and
// log2 luminance there and then.
void MergeRanks(const TSourceHdrBitmap* ranks, int count, TUniversalBmpBase<float>& output,
                TUniversalBmpBase<float>* intensity, float exposureStep, float cameraGamma) {
    CheckRanks(ranks, count);
    const std::int32_t width = ranks[0].Pixels.Width;
    const std::int32_t height = ranks[0].Pixels.Height;
    const TRankTables tables = RankTablesFor(count, exposureStep, cameraGamma);
    std::vector<const unsigned char*> data(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) data[std::size_t(k)] = ranks[k].Pixels.Data;
    AllocateMergePlanes(width, height, output, intensity);
    MergeRows(data.data(), count, tables, width, height, output.Data, intensity != nullptr ? intensity->Data : nullptr);
}

// Step 1 of a load, file after file in list order: read each file and its header and make
// every check the header allows. The first unusable file (empty picture, other size) or the
// first error ends it, so no file after it is opened.
struct THeaders {
    std::vector<std::unique_ptr<TJpegFileReader>> Readers;
    int Usable = 0;           // files 0 .. Usable - 1 passed every header check
    std::int32_t Result = 0;  // the position of the first unusable file, if one was found
    std::exception_ptr Error; // the error that the file at position Usable raised, if any
    TJpegInfo Size;

    bool AllUsable() const { return Result == 0 && !Error; }
};

THeaders ReadHeaders(const std::vector<std::string>& names) {
    const int count = int(names.size());
    THeaders h;
    h.Readers.resize(static_cast<std::size_t>(count));
    // (Reading the files at once, a thread for each, saved 1 to 3 ms of the 70 to 110 ms that three
    // 24 MP files take to load on 15 cores, less than the times of the whole load vary from run to
    // run: not worth opening files that the load does not use.)
    try {
        for (; h.Usable < count; ++h.Usable) {
            auto reader = std::make_unique<TJpegFileReader>(names[std::size_t(h.Usable)]);
            const TJpegInfo& declared = reader->Declared();
            if (h.Usable == 0) {
                if (declared.Width == 0 || declared.Height == 0) {
                    h.Result = 1;
                    break;
                }
                h.Size = declared;
            } else if (declared.Width != h.Size.Width || declared.Height != h.Size.Height) {
                h.Result = h.Usable + 1;
                break;
            }
            reader->CheckDecodable();
            h.Readers[std::size_t(h.Usable)] = std::move(reader);
        }
    } catch (...) {
        h.Error = std::current_exception();
    }
    return h;
}

// The outcome of a load whose files have been decoded: failures are collected per file, and
// the first in list order is reported, which is the one a decoding in list order would have
// stopped at; then the header step's own error or result.
std::int32_t ReportLoad(const THeaders& headers, const std::vector<std::exception_ptr>& decodeErrors) {
    for (const std::exception_ptr& error : decodeErrors)
        if (error) std::rethrow_exception(error);
    if (headers.Error) std::rethrow_exception(headers.Error);
    return headers.Result;
}

// Step 2 of a load: decode the files that passed, each on a thread of its own, into records[i],
// with their keys. A file's picture and key depend on that file alone, so they are the same
// whichever thread decodes it and in whatever order.
std::int32_t DecodeAll(THeaders& headers, TSourceHdrBitmap* records) {
    const int usable = headers.Usable;
    std::vector<std::exception_ptr> decodeErrors(static_cast<std::size_t>(usable));
    const int threads = std::max(1, std::min(usable, omp_get_max_threads()));
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) if (usable > 1)
    for (int i = 0; i < usable; ++i) {
        try {
            headers.Readers[std::size_t(i)]->Decode(records[i].Pixels);
            headers.Readers[std::size_t(i)].reset();  // the file's bytes are no longer needed
        } catch (...) {
            decodeErrors[std::size_t(i)] = std::current_exception();
        }
    }
    const std::int32_t result = ReportLoad(headers, decodeErrors);
    if (result != 0) return result;

    // The keys: integer sums, split over rows between all threads.
    for (int i = 0; i < usable; ++i) records[i].BrightnessSum = BrightnessKey(records[i].Pixels);
    return 0;
}

// ---- Decoding and merging at once ------------------------------------------------------------
// With more threads than files, the threads left over by the decoders would wait for the last
// picture before the merge could start. Instead they merge rows as soon as every decoder has
// delivered them. The merge needs the ranks, which the brightness keys of whole pictures decide;
// the keys of the first rows guess them, and the guess is checked against the keys of the whole
// pictures at the end. A wrong guess (pictures of very nearly one brightness) only costs the
// merge once more with the right ranks, so the planes are always those of decoding everything,
// ordering and then merging.
//
// With still more threads, a file of one scan is also cut into bands of rows, each decoded by a
// thread of its own (TJpegFileReader::DecodeBand gives exactly the rows of a decoding from the
// top). A band's decoder must first entropy-decode the rows above it, which costs about half of
// a whole decoding, so lower bands are shorter: with that cost at one half, bands ending at
// (1 - 2^-i) / (1 - 2^-n) of the height finish together. Any trouble in a band (an error or
// damaged data) stops the bands, and the files whose bands did not all finish are decoded from the
// top, which decides which error the load reports; everything is then merged anew.
// (A 24 MP load of three exposures on 15 cores: about 205 ms with the merge after the decoding,
// 140 ms with both at once, 75 to 95 ms with three bands per file; libjpeg alone decodes the
// three files in 90 to 125 ms, one per thread, and their bands in about 72 ms.)
class TStreamedMerge {
public:
    TStreamedMerge(THeaders& headers, const TRankTables& tables, float* out, float* intensity)
        : Headers_(headers), Tables_(tables), Count_(headers.Usable), Width_(headers.Size.Width),
          Height_(headers.Size.Height), Out_(out), Intensity_(intensity),
          Pictures_(static_cast<std::size_t>(Count_)), RowMeans_(static_cast<std::size_t>(Count_)),
          Errors_(static_cast<std::size_t>(Count_)), BandsDone_(static_cast<std::size_t>(Count_), 0),
          WholeDone_(static_cast<std::size_t>(Count_), false) {
        for (int i = 0; i < Count_; ++i) {
            Pictures_[std::size_t(i)].Allocate(Width_, Height_, 3, 0, 0);
            RowMeans_[std::size_t(i)].resize(std::size_t(Height_));
        }
        const std::int64_t pixels = std::int64_t(Width_) * Height_;
        Threads_ = pixels < SmallPicture ? 1 : omp_get_max_threads();
        PlanBands();
        // The guess waits for a sixteenth of the rows (and at least a few) of every picture, all
        // within the first band.
        GuessRows_ = std::min<std::int32_t>(Height_, std::max<std::int32_t>(16, Height_ / 16));
        GuessRows_ = std::min(GuessRows_, BandStart_[1]);
        Done_.resize(std::size_t(Count_) * std::size_t(Bands_));
        for (int i = 0; i < Count_; ++i)
            for (int b = 0; b < Bands_; ++b) Done_[DoneAt(i, b)] = BandStart_[std::size_t(b)];
        NextRow_.assign(BandStart_.begin(), BandStart_.end() - 1);
    }

    // Decodes and merges with all threads; returns the result or raises the error of the load.
    std::int32_t Run() {
#pragma omp parallel num_threads(Threads_)
        Work();
        if (!WorkerError_) DecodeUnfinishedFiles();
        const std::int32_t result = ReportLoad(Headers_, Errors_);
        if (WorkerError_) std::rethrow_exception(WorkerError_);
        std::vector<std::int32_t> keys(static_cast<std::size_t>(Count_));
        for (int i = 0; i < Count_; ++i) {
            std::int64_t total = 0;
            for (std::int32_t y = 0; y < Height_; ++y) total += RowMeans_[std::size_t(i)][std::size_t(y)];
            keys[std::size_t(i)] = SaturatedKey(total);
        }
        const std::vector<int> ranks = RankOrder(keys.data(), Count_);
        if (ranks != Guess_ || Failed_)
            MergeRows(DataInOrder(ranks).data(), Count_, Tables_, Width_, Height_, Out_, Intensity_);
        return result;
    }

private:
    struct TTask {
        int File;
        int Band;  // -1: the whole file from the top
    };

    // Bands per file and the tasks: the whole files first (they take longest), then the bands,
    // the first band of every file before the second of any, so that merging starts early.
    void PlanBands() {
        int bandable = 0;
        for (int i = 0; i < Count_; ++i) bandable += Headers_.Readers[std::size_t(i)]->DecodesInBands() ? 1 : 0;
        BandStart_ = DecodeBandStarts(Height_, Threads_, Count_, bandable);
        const int bands = int(BandStart_.size()) - 1;
        Bands_ = bands;
        for (int i = 0; i < Count_; ++i)
            if (bands == 1 || !Headers_.Readers[std::size_t(i)]->DecodesInBands()) Tasks_.push_back({i, -1});
        if (bands > 1)
            for (int b = 0; b < bands; ++b)
                for (int i = 0; i < Count_; ++i)
                    if (Headers_.Readers[std::size_t(i)]->DecodesInBands()) Tasks_.push_back({i, b});
        Threads_ = std::min(Threads_, int(Tasks_.size()) + 2 * Count_);
    }

    std::size_t DoneAt(int file, int band) const { return std::size_t(file) * std::size_t(Bands_) + std::size_t(band); }

    // One thread's part: decode while there is anything left to decode, then merge rows until
    // every row is merged.
    void Work() {
        for (std::size_t task = NextTask_++; task < Tasks_.size(); task = NextTask_++) {
            const TTask& t = Tasks_[task];
            if (t.Band < 0)
                DecodeWhole(t.File);
            else
                DecodeBand(t.File, t.Band);
        }
        try {
            MergeBands();
        } catch (...) {  // out of memory for the scratch rows: nothing may leave the parallel region
            std::lock_guard<std::mutex> lock(Lock_);
            if (!WorkerError_) WorkerError_ = std::current_exception();
            Failed_ = true;
            Changed_.notify_all();
        }
    }

    void MergeBands() {
        TRowMerger merger(Tables_, Count_, Width_, Out_, Intensity_);
        std::vector<const unsigned char*> data;
        for (;;) {
            std::int32_t first = 0, end = 0;
            {
                std::unique_lock<std::mutex> lock(Lock_);
                int band = -1;
                Changed_.wait(lock, [&] { return Failed_ || AllClaimed() || (band = ClaimableBand()) >= 0; });
                if (Failed_ || band < 0) return;
                if (Guess_.empty()) MakeGuess();
                first = NextRow_[std::size_t(band)];
                end = std::min(first + Rows, ReadyEnd(band));
                NextRow_[std::size_t(band)] = end;
            }
            if (data.empty()) data = DataInOrder(Guess_);
            merger.Merge(data.data(), first, end);
        }
    }

    // Rows from .. rows - 1 of `file`'s picture are complete: measures them for its brightness key.
    void Delivered(int file, std::int32_t from, std::int32_t rows) {
        const TUniversalBmpBase<unsigned char>& picture = Pictures_[std::size_t(file)];
        for (std::int32_t y = from; y < rows; ++y)
            RowMeans_[std::size_t(file)][std::size_t(y)] = RowMean(picture.Row(y), Width_);
    }

    void DecodeWhole(int file) {
        std::int32_t measured = 0;
        try {
            Headers_.Readers[std::size_t(file)]->DecodeInto(Pictures_[std::size_t(file)], [&](std::int32_t rows) {
                Delivered(file, measured, rows);
                measured = rows;
                std::lock_guard<std::mutex> lock(Lock_);
                for (int b = 0; b < Bands_; ++b)
                    Done_[DoneAt(file, b)] =
                        std::clamp(rows, BandStart_[std::size_t(b)], BandStart_[std::size_t(b) + 1]);
                Changed_.notify_all();
            });
            std::lock_guard<std::mutex> lock(Lock_);
            WholeDone_[std::size_t(file)] = true;
        } catch (...) {
            std::lock_guard<std::mutex> lock(Lock_);
            Errors_[std::size_t(file)] = std::current_exception();
            Failed_ = true;
            Changed_.notify_all();
        }
    }

    void DecodeBand(int file, int band) {
        {
            std::lock_guard<std::mutex> lock(Lock_);
            if (Failed_) return;
        }
        const std::int32_t first = BandStart_[std::size_t(band)], end = BandStart_[std::size_t(band) + 1];
        std::int32_t measured = first;
        bool complete = false;
        try {
            complete = Headers_.Readers[std::size_t(file)]->DecodeBand(
                Pictures_[std::size_t(file)], first, end, [&](std::int32_t rows) {
                    Delivered(file, measured, rows);
                    measured = rows;
                    std::lock_guard<std::mutex> lock(Lock_);
                    Done_[DoneAt(file, band)] = rows;
                    Changed_.notify_all();
                    return !Failed_;
                });
        } catch (...) {  // out of memory: the file is decoded again from the top, which reports it
        }
        std::lock_guard<std::mutex> lock(Lock_);
        if (complete) {
            ++BandsDone_[std::size_t(file)];
        } else {
            Failed_ = true;
            Changed_.notify_all();
        }
    }

    // After the parallel part: the files that neither a decoding from the top nor all their
    // bands finished, because a band ran into trouble or the load stopped at an error of another
    // file, are decoded from the top, one thread per file. The merge then starts over.
    void DecodeUnfinishedFiles() {
        std::vector<int> files;
        for (int i = 0; i < Count_; ++i)
            if (!Errors_[std::size_t(i)] && !WholeDone_[std::size_t(i)] && BandsDone_[std::size_t(i)] < Bands_)
                files.push_back(i);
        if (files.empty()) return;
        const int n = int(files.size());
#pragma omp parallel for schedule(dynamic, 1) num_threads(std::max(1, std::min(n, Threads_))) if (n > 1)
        for (int k = 0; k < n; ++k) DecodeWhole(files[std::size_t(k)]);
    }

    // The end of the rows of `band` that every picture has delivered (with the lock held).
    std::int32_t ReadyEnd(int band) const {
        std::int32_t end = BandStart_[std::size_t(band) + 1];
        for (int i = 0; i < Count_; ++i) end = std::min(end, Done_[DoneAt(i, band)]);
        return end;
    }

    bool AllClaimed() const {
        for (int b = 0; b < Bands_; ++b)
            if (NextRow_[std::size_t(b)] < BandStart_[std::size_t(b) + 1]) return false;
        return true;
    }

    // A band with rows that every picture has delivered and no merger has claimed, once the
    // ranks can be guessed; -1 if there is none (with the lock held).
    int ClaimableBand() const {
        if (Guess_.empty() && ReadyEnd(0) < GuessRows_) return -1;
        for (int b = 0; b < Bands_; ++b)
            if (NextRow_[std::size_t(b)] < ReadyEnd(b)) return b;
        return -1;
    }

    // The ranks by the keys of the first rows that every picture has delivered (at least
    // GuessRows_; with the lock held).
    void MakeGuess() {
        const std::int32_t rows = ReadyEnd(0);
        std::vector<std::int32_t> keys(static_cast<std::size_t>(Count_));
        for (int i = 0; i < Count_; ++i) {
            std::int64_t total = 0;
            for (std::int32_t y = 0; y < rows; ++y) total += RowMeans_[std::size_t(i)][std::size_t(y)];
            keys[std::size_t(i)] = SaturatedKey(total);
        }
        Guess_ = RankOrder(keys.data(), Count_);
    }

    std::vector<const unsigned char*> DataInOrder(const std::vector<int>& ranks) const {
        std::vector<const unsigned char*> data(static_cast<std::size_t>(Count_));
        for (int k = 0; k < Count_; ++k) data[std::size_t(k)] = Pictures_[std::size_t(ranks[std::size_t(k)])].Data;
        return data;
    }

    static constexpr std::int32_t Rows = 16;  // rows per claim of a merger
    static constexpr std::int64_t SmallPicture = std::int64_t(1) << 16;
    THeaders& Headers_;
    const TRankTables& Tables_;
    const int Count_;
    const std::int32_t Width_, Height_;
    float* const Out_;
    float* const Intensity_;
    std::vector<TUniversalBmpBase<unsigned char>> Pictures_;
    std::vector<std::vector<std::int64_t>> RowMeans_;
    std::int32_t GuessRows_ = 1;
    int Threads_ = 1;
    int Bands_ = 1;
    std::vector<std::int32_t> BandStart_;  // Bands_ + 1 row numbers, the last one Height_
    std::vector<TTask> Tasks_;

    std::atomic<std::size_t> NextTask_{0};
    std::mutex Lock_;  // guards everything below
    std::condition_variable Changed_;
    std::vector<std::int32_t> Done_;  // per file and band: the end of the rows delivered
    std::vector<std::exception_ptr> Errors_;
    std::vector<int> BandsDone_;      // per file: bands complete
    std::vector<bool> WholeDone_;     // per file: decoded from the top
    std::exception_ptr WorkerError_;
    bool Failed_ = false;
    std::vector<int> Guess_;
    std::vector<std::int32_t> NextRow_;  // per band: the first row no merger has claimed
};

}  // namespace

std::vector<std::int32_t> DecodeBandStarts(std::int32_t height, int threads, int files, int bandable) {
    // One decoder per band, and two merging threads per file beside them: merging and splitting
    // a row costs about five times as much as decoding one picture's row, and more threads merging
    // beside the decoders only take memory bandwidth and cache from them (24 MP on 15 cores, one
    // decoder per file: the decoders took up to 240 ms per file beside 12 merging threads, up to
    // 160 ms beside 6). A decoder that is done merges as well.
    constexpr int MostBands = 8;
    int bands = bandable > 0 ? (threads - 2 * files - (files - bandable)) / bandable : 1;
    bands = std::clamp(bands, 1, MostBands);
    // Bands of fewer than a few dozen rows are not worth a decoder of their own.
    while (bands > 1 && height / bands < 64) --bands;
    std::vector<std::int32_t> starts;
    for (;; --bands) {
        starts.assign(std::size_t(bands) + 1, 0);
        const double whole = 1.0 - std::ldexp(1.0, -bands);
        for (int b = 1; b < bands; ++b) {
            const double end = (1.0 - std::ldexp(1.0, -b)) / whole * double(height);
            starts[std::size_t(b)] = std::int32_t(end) / 16 * 16;  // a whole number of MCU rows
        }
        starts[std::size_t(bands)] = height;
        bool everyBandHasRows = true;
        for (int b = 0; b < bands; ++b) everyBandHasRows = everyBandHasRows && starts[std::size_t(b) + 1] > starts[std::size_t(b)];
        if (bands == 1 || everyBandHasRows) return starts;
    }
}

namespace {

// The load, order and merge phases; `intensity` as in MergeRanks. The planes are built in
// temporaries and handed over only when the whole merge succeeded.
std::int32_t MergeFiles(const std::vector<std::string>& names, TUniversalBmpBase<float>& output,
                        TUniversalBmpBase<float>* intensity, float exposureStep, float cameraGamma) {
    if (names.empty()) return 1;
    THeaders headers = ReadHeaders(names);
    if (!headers.AllUsable()) {
        // Nothing to merge: the files before the first unusable one are still decoded, since an
        // error in one of them is what a load in list order would have reported.
        std::unique_ptr<TSourceHdrBitmap[]> records(new TSourceHdrBitmap[names.size()]);
        return DecodeAll(headers, records.get());
    }
    const TRankTables tables = RankTablesFor(headers.Usable, exposureStep, cameraGamma);
    TUniversalBmpBase<float> newOutput, newIntensity;
    AllocateMergePlanes(headers.Size.Width, headers.Size.Height, newOutput, intensity ? &newIntensity : nullptr);
    const std::int32_t result =
        TStreamedMerge(headers, tables, newOutput.Data, intensity ? newIntensity.Data : nullptr).Run();
    if (result != 0) return result;
    output.TakeOver(newOutput);
    if (intensity != nullptr) intensity->TakeOver(newIntensity);
    return 0;
}

}  // namespace

void MergeOrderedExposures(const TSourceHdrBitmap* ranks, int count, TUniversalBmpBase<float>& output,
                           float exposureStep, float cameraGamma) {
    MergeRanks(ranks, count, output, nullptr, exposureStep, cameraGamma);
}

std::int32_t LoadExposures(const std::vector<std::string>& names, TSourceHdrBitmap* records) {
    if (names.empty()) return 1;  // no first file: reported like an unusable first file
    THeaders headers = ReadHeaders(names);
    return DecodeAll(headers, records);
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
