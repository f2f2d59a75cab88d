#include "hdr/StreamedMerge.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

#include "hdr/BandPlan.h"
#include "hdr/ExposureOrder.h"
#include "hdr/MergeRows.h"
#include "hdr/RingMerge.h"

namespace morvik {

namespace {

// With more threads than files, the threads left over by the decoders would wait for the last
// picture before the merge could start. Instead they merge rows as soon as every decoder has
// delivered them. The merge needs the ranks, which the brightness keys of whole pictures decide;
// the keys of the first rows guess them, and the guess is checked against the keys of the whole
// pictures at the end. A wrong guess (pictures of very nearly one brightness) only costs the
// merge once more with the right ranks, so the planes are always those of decoding everything,
// ordering and then merging.
//
// With still more threads, a file of one scan is also cut into bands of rows (DecodeBandStarts),
// each decoded by a thread of its own (TJpegFileReader::DecodeBand gives exactly the rows of a
// decoding from the top). Any trouble in a band (an error or damaged data) stops the bands, and
// the files whose bands did not all finish are decoded from the top, which decides which error
// the load reports; everything is then merged anew.
// (24 MP, three exposures, AMD EPYC with 15 cores on a shared machine, fastest runs: decoding
// and then merging, DecodeExposures/0 + OrderAndMerge/0 of `build/bench/bench_merge`, 165 to
// 195 ms; both at once with every file decoded from the top (MostBands set to 1 in
// DecodeBandStarts) about 195 ms; with three bands per file, WholeMerge/0, 115 to 155 ms. libjpeg
// alone, `build/bench/bench_pipeline --sizes 24 --threads 15`, medians: about 130 ms for the three
// files one per thread (jpeg-floor), 75 ms in the load's bands (band-floor).)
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
    std::int32_t Run(std::vector<int>* mergedRanks) {
#pragma omp parallel num_threads(Threads_)
        Work();
        if (!WorkerError_) DecodeUnfinishedFiles();
        const std::int32_t result = ReportLoad(Headers_, Errors_);
        if (WorkerError_) std::rethrow_exception(WorkerError_);
        if (Out_ == nullptr) return result;
        const std::vector<int> ranks = RanksOfFirstRows(Height_);
        if (ranks != Guess_ || Failed_)
            MergeRows(DataInOrder(ranks).data(), Count_, Tables_, Width_, Height_, Out_, Intensity_);
        if (mergedRanks != nullptr) *mergedRanks = ranks;
        return result;
    }

    // Without an output plane nothing is merged: after a successful Run the decoded pictures and
    // their brightness keys go to records[0 .. files - 1], in list order.
    void HandOver(TSourceHdrBitmap* records) {
        for (int i = 0; i < Count_; ++i) {
            std::int64_t total = 0;
            for (std::int32_t y = 0; y < Height_; ++y) total += RowMeans_[std::size_t(i)][std::size_t(y)];
            records[i].Pixels.TakeOver(Pictures_[std::size_t(i)]);
            records[i].BrightnessSum = SaturatedKey(total);
        }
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
        if (Out_ == nullptr) return;  // decoding only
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
    void MakeGuess() { Guess_ = RanksOfFirstRows(ReadyEnd(0)); }

    // The ranks by the keys of rows 0 .. rows - 1 of every picture, which must all be measured.
    std::vector<int> RanksOfFirstRows(std::int32_t rows) const {
        std::vector<std::int32_t> keys(static_cast<std::size_t>(Count_));
        for (int i = 0; i < Count_; ++i) {
            std::int64_t total = 0;
            for (std::int32_t y = 0; y < rows; ++y) total += RowMeans_[std::size_t(i)][std::size_t(y)];
            keys[std::size_t(i)] = SaturatedKey(total);
        }
        return RankOrder(keys.data(), Count_);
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

std::int32_t DecodeAndMerge(THeaders& headers, const TRankTables& tables, float* out, float* intensity,
                            std::vector<int>* ranks) {
    // Through rings of rows first, without a whole decoded picture; once more so with the ranks
    // of the whole pictures when the first rows guessed them wrong. Whatever else went wrong is
    // left to the whole-picture load, which decides and reports it.
    std::vector<int> found;
    TRingOutcome outcome = MergeInRings(headers, tables, out, intensity, nullptr, found);
    if (outcome == TRingOutcome::WrongGuess) {
        const std::vector<int> known = found;
        outcome = MergeInRings(headers, tables, out, intensity, &known, found);
    }
    if (outcome == TRingOutcome::Merged) {
        if (ranks != nullptr) *ranks = found;
        return ReportLoad(headers, std::vector<std::exception_ptr>(static_cast<std::size_t>(headers.Usable)));
    }
    return TStreamedMerge(headers, tables, out, intensity).Run(ranks);
}

std::int32_t DecodeInBands(THeaders& headers, TSourceHdrBitmap* records) {
    const TRankTables unused;
    TStreamedMerge load(headers, unused, nullptr, nullptr);
    const std::int32_t result = load.Run(nullptr);
    if (result == 0) load.HandOver(records);
    return result;
}

}  // namespace morvik
