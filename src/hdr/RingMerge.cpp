#include "hdr/RingMerge.h"

#include <omp.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "hdr/BandPlan.h"
#include "hdr/JpegDecoder.h"
#include "hdr/MergeRows.h"

namespace morvik {

namespace {

// Each file is cut into the bands of rows that the whole-picture load uses (DecodeBandStarts;
// one band when a file is not of one scan), and every file and band gets a decoder of its own
// (TRowStream) and a ring of rows. The threads share the work as it comes: merging the rows that
// every picture's ring holds, or else decoding the next rows of a decoder whose ring has room, so
// one thread alone decodes a few rows of each file and merges them in turn. A row's slot in the
// ring is given to a later row only once the row is merged. The rows thus go from the decoder to
// the merge while still in the cache, and the load touches no fresh memory for decoded pictures
// (on this machine the kernel's zeroing of their 9 bytes per pixel took about a tenth of a
// 2-thread run). The ranks come from the keys of the first rows, as in the whole-picture load;
// a guess that the whole pictures do not confirm costs the decoding and merging once more.
//
// With more threads than decoders, decoding comes first: each decoder is a chain of steps that
// only one thread at a time can take, and the load ends no sooner than its longest chain, while
// merging can be taken up by any thread. With no more threads than decoders, merging comes
// first, so that the rows are merged while they are still in the cache. A thread that changes
// what there is to do wakes as many of the waiting threads as there are new steps to take, not
// all of them. (24 MP, 15 threads: the rings' part of the load took about 54 instead of 66 ms;
// the waiting threads woken all at once after every step also spent 5 to 38 ms each waiting for
// the lock.)
class TRingMerge {
public:
    TRingMerge(THeaders& headers, const TRankTables& tables, float* out, float* intensity,
               const std::vector<int>* known)
        : Headers_(headers), Tables_(tables), Count_(headers.Usable), Width_(headers.Size.Width),
          Height_(headers.Size.Height), Out_(out), Intensity_(intensity),
          RowMeans_(static_cast<std::size_t>(Count_)) {
        const std::int64_t pixels = std::int64_t(Width_) * Height_;
        Threads_ = pixels < SmallPicture ? 1 : omp_get_max_threads();
        bool bandable = true;
        for (int i = 0; i < Count_; ++i) bandable = bandable && Headers_.Readers[std::size_t(i)]->DecodesInBands();
        BandStart_ = bandable ? DecodeBandStarts(Height_, Threads_, Count_, Count_)
                              : std::vector<std::int32_t>{0, Height_};
        Bands_ = int(BandStart_.size()) - 1;
        GuessRows_ = std::min<std::int32_t>(Height_, std::max<std::int32_t>(16, Height_ / 16));
        GuessRows_ = std::min(GuessRows_, BandStart_[1]);
        if (known != nullptr) Guess_ = *known;

        // A ring holds a few chunks for the mergers beside the decoder, the first band's ring also
        // the rows that the guess waits for.
        std::int64_t ringRows = 0;
        for (int b = 0; b < Bands_; ++b) {
            const std::int32_t rows = BandStart_[std::size_t(b) + 1] - BandStart_[std::size_t(b)];
            std::int32_t capacity = SlackChunks * Chunk;
            if (b == 0 && Guess_.empty()) capacity += (GuessRows_ + Chunk - 1) / Chunk * Chunk;
            capacity = std::min(capacity, (rows + Chunk - 1) / Chunk * Chunk);
            Capacity_.push_back(capacity);
            ringRows += capacity;
        }
        RowBytes_ = std::size_t(Width_) * 3;
        Rings_.Allocate(std::int32_t(RowBytes_), std::int32_t(ringRows * Count_), 1, 0, 0);
        std::int32_t base = 0;
        for (int i = 0; i < Count_; ++i) {
            RowMeans_[std::size_t(i)].resize(std::size_t(Height_));
            for (int b = 0; b < Bands_; ++b) {
                TDecoder d;
                d.Stream.reset(new TJpegFileReader::TRowStream(*Headers_.Readers[std::size_t(i)],
                                                               BandStart_[std::size_t(b)],
                                                               BandStart_[std::size_t(b) + 1]));
                d.Decoded = BandStart_[std::size_t(b)];
                d.RingBase = base;
                base += Capacity_[std::size_t(b)];
                Decoders_.push_back(std::move(d));
            }
        }
        for (int b = 0; b < Bands_; ++b) {
            NextMerge_.push_back(BandStart_[std::size_t(b)]);
            Freed_.push_back(BandStart_[std::size_t(b)]);
            const std::int32_t chunks =
                (BandStart_[std::size_t(b) + 1] - BandStart_[std::size_t(b)] + Chunk - 1) / Chunk;
            ChunkMerged_.emplace_back(std::size_t(chunks), char(0));
        }
        // More threads than decoders and two mergers per file only take memory bandwidth.
        Threads_ = std::max(1, std::min(Threads_, int(Decoders_.size()) + 2 * Count_));
        DecodingFirst_ = Threads_ > int(Decoders_.size());
    }

    TRingOutcome Run(std::vector<int>& ranks) {
#pragma omp parallel num_threads(Threads_)
        Work();
        if (Failed_) return TRingOutcome::Failed;
        std::vector<std::int32_t> keys(static_cast<std::size_t>(Count_));
        for (int i = 0; i < Count_; ++i) keys[std::size_t(i)] = KeyOfFirstRows(i, Height_);
        ranks = RankOrder(keys.data(), Count_);
        return ranks == Guess_ ? TRingOutcome::Merged : TRingOutcome::WrongGuess;
    }

private:
    struct TDecoder {
        std::unique_ptr<TJpegFileReader::TRowStream> Stream;
        std::int32_t Decoded = 0;  // the end of the rows in the ring
        std::int32_t RingBase = 0;  // the ring's first row in Rings_
        bool Busy = false;
    };

    TDecoder& DecoderOf(int file, int band) { return Decoders_[std::size_t(file) * std::size_t(Bands_) + std::size_t(band)]; }
    const TDecoder& DecoderOf(int file, int band) const {
        return Decoders_[std::size_t(file) * std::size_t(Bands_) + std::size_t(band)];
    }

    // Where row y of `file` (within `band`) lives while it waits for the merge.
    unsigned char* RingRow(int file, int band, std::int32_t y) const {
        const TDecoder& d = DecoderOf(file, band);
        const std::int32_t slot = (y - BandStart_[std::size_t(band)]) % Capacity_[std::size_t(band)];
        return Rings_.Row(d.RingBase + slot);
    }

    std::int32_t KeyOfFirstRows(int file, std::int32_t rows) const {
        std::int64_t total = 0;
        for (std::int32_t y = 0; y < rows; ++y) total += RowMeans_[std::size_t(file)][std::size_t(y)];
        return SaturatedKey(total);
    }

    // The end of the rows of `band` that every picture has delivered (with the lock held).
    std::int32_t ReadyEnd(int band) const {
        std::int32_t end = BandStart_[std::size_t(band) + 1];
        for (int i = 0; i < Count_; ++i) end = std::min(end, DecoderOf(i, band).Decoded);
        return end;
    }

    // A band with rows to merge, the one with the most waiting; -1 if none (with the lock held).
    int MergeableBand() {
        if (Guess_.empty()) {
            if (ReadyEnd(0) < GuessRows_) return -1;
            std::vector<std::int32_t> keys(static_cast<std::size_t>(Count_));
            for (int i = 0; i < Count_; ++i) keys[std::size_t(i)] = KeyOfFirstRows(i, ReadyEnd(0));
            Guess_ = RankOrder(keys.data(), Count_);
        }
        int best = -1;
        std::int32_t most = 0;
        for (int b = 0; b < Bands_; ++b) {
            const std::int32_t waiting = ReadyEnd(b) - NextMerge_[std::size_t(b)];
            if (waiting > most) best = b, most = waiting;
        }
        return best;
    }

    // Whether the decoder of `file` and `band` is free, not done and has room in its ring for its
    // next chunk (with the lock held).
    bool CanDecode(int file, int band) const {
        const TDecoder& d = DecoderOf(file, band);
        const std::int32_t end = BandStart_[std::size_t(band) + 1];
        if (d.Busy || d.Decoded >= end) return false;
        return std::min(d.Decoded + Chunk, end) <= Freed_[std::size_t(band)] + Capacity_[std::size_t(band)];
    }

    // A decoder that can decode its next chunk, the one with the fewest rows of its band decoded;
    // -1 if none (with the lock held).
    int DecodableIndex() const {
        int best = -1;
        std::int32_t fewest = 0;
        for (int i = 0; i < Count_; ++i)
            for (int b = 0; b < Bands_; ++b) {
                if (!CanDecode(i, b)) continue;
                const std::int32_t done = DecoderOf(i, b).Decoded - BandStart_[std::size_t(b)];
                if (best < 0 || done < fewest) best = i * Bands_ + b, fewest = done;
            }
        return best;
    }

    // The steps that threads could take now: decoders that can decode, chunks to merge (with the
    // lock held).
    int StepsReady() const {
        int steps = 0;
        for (int i = 0; i < Count_; ++i)
            for (int b = 0; b < Bands_; ++b) steps += CanDecode(i, b) ? 1 : 0;
        if (!Guess_.empty() || ReadyEnd(0) >= GuessRows_)
            for (int b = 0; b < Bands_; ++b)
                steps += (std::max(0, ReadyEnd(b) - NextMerge_[std::size_t(b)]) + Chunk - 1) / Chunk;
        return steps;
    }

    // After a thread's step: wakes a waiting thread for each step that is ready beyond the one the
    // thread takes next itself, or every waiting thread once there is nothing left to do (with the
    // lock held).
    void WakeForReadySteps() {
        if (Failed_ || AllMerged()) {
            Changed_.notify_all();
            return;
        }
        const int wake = std::min(StepsReady() - 1, Waiting_);
        for (int k = 0; k < wake; ++k) Changed_.notify_one();
    }

    bool AllMerged() const {
        for (int b = 0; b < Bands_; ++b)
            if (Freed_[std::size_t(b)] < BandStart_[std::size_t(b) + 1]) return false;
        return true;
    }

    void Work() {
        std::unique_lock<std::mutex> lock(Lock_);
        try {
            TRowMerger merger(Tables_, Count_, Width_, Out_, Intensity_);
            std::vector<const unsigned char*> rows(static_cast<std::size_t>(Count_));
            std::vector<unsigned char*> slots(static_cast<std::size_t>(Chunk));
            while (!Failed_ && !AllMerged()) {
                int band = -1, index = -1;
                if (DecodingFirst_) {
                    index = DecodableIndex();
                    if (index < 0) band = MergeableBand();
                } else {
                    band = MergeableBand();
                    if (band < 0) index = DecodableIndex();
                }
                if (band >= 0) {
                    const std::int32_t first = NextMerge_[std::size_t(band)];
                    const std::int32_t end = std::min(first + Chunk, ReadyEnd(band));
                    NextMerge_[std::size_t(band)] = end;
                    lock.unlock();
                    for (std::int32_t y = first; y < end; ++y) {
                        for (int k = 0; k < Count_; ++k)
                            rows[std::size_t(k)] = RingRow(Guess_[std::size_t(k)], band, y);
                        merger.MergeRowOf(rows.data(), y);
                    }
                    lock.lock();
                    MarkMerged(band, first);
                    WakeForReadySteps();
                    continue;
                }
                if (index >= 0) {
                    const int file = index / Bands_, b = index % Bands_;
                    TDecoder& d = Decoders_[std::size_t(index)];
                    d.Busy = true;
                    const std::int32_t first = d.Decoded;
                    const std::int32_t end = std::min(first + Chunk, BandStart_[std::size_t(b) + 1]);
                    lock.unlock();
                    for (std::int32_t y = first; y < end; ++y) slots[std::size_t(y - first)] = RingRow(file, b, y);
                    const bool read = d.Stream->Read(slots.data(), end - first);
                    if (read)
                        for (std::int32_t y = first; y < end; ++y)
                            RowMeans_[std::size_t(file)][std::size_t(y)] = RowMean(slots[std::size_t(y - first)], Width_);
                    lock.lock();
                    d.Busy = false;
                    if (read)
                        d.Decoded = end;
                    else
                        Failed_ = true;
                    WakeForReadySteps();
                    continue;
                }
                ++Waiting_;
                Changed_.wait(lock);
                --Waiting_;
            }
        } catch (...) {  // out of memory for a thread's scratch: nothing may leave the parallel region
            if (!lock.owns_lock()) lock.lock();
            Failed_ = true;
            Changed_.notify_all();
        }
    }

    // The chunk of `band` from row `first` is merged: the rows below the first chunk not yet
    // merged may give their slots to later rows (with the lock held).
    void MarkMerged(int band, std::int32_t first) {
        const std::int32_t start = BandStart_[std::size_t(band)], end = BandStart_[std::size_t(band) + 1];
        std::vector<char>& merged = ChunkMerged_[std::size_t(band)];
        merged[std::size_t((first - start) / Chunk)] = 1;
        std::int32_t& freed = Freed_[std::size_t(band)];
        while (freed < end && merged[std::size_t((freed - start) / Chunk)]) freed = std::min(freed + Chunk, end);
    }

    static constexpr std::int32_t Chunk = 16;  // rows per decoding step and per claim of a merger
    static constexpr std::int32_t SlackChunks = 8;
    static constexpr std::int64_t SmallPicture = std::int64_t(1) << 16;
    THeaders& Headers_;
    const TRankTables& Tables_;
    const int Count_;
    const std::int32_t Width_, Height_;
    float* const Out_;
    float* const Intensity_;
    std::vector<std::vector<std::int64_t>> RowMeans_;
    int Threads_ = 1;
    int Bands_ = 1;
    std::vector<std::int32_t> BandStart_;  // Bands_ + 1 row numbers, the last one Height_
    std::int32_t GuessRows_ = 1;
    std::vector<std::int32_t> Capacity_;  // per band: the rows of each file's ring, a number of chunks
    std::size_t RowBytes_ = 0;
    TUniversalBmpBase<unsigned char> Rings_;  // every ring, one after the other, a row of bytes per row

    std::mutex Lock_;  // guards everything below
    std::condition_variable Changed_;
    std::vector<TDecoder> Decoders_;  // per file and band
    std::vector<std::int32_t> NextMerge_;  // per band: the first row no merger has claimed
    std::vector<std::int32_t> Freed_;      // per band: the first row not yet merged
    std::vector<std::vector<char>> ChunkMerged_;
    std::vector<int> Guess_;
    bool Failed_ = false;
    bool DecodingFirst_ = false;
    int Waiting_ = 0;  // threads waiting for Changed_
};

}  // namespace

TRingOutcome MergeInRings(THeaders& headers, const TRankTables& tables, float* out, float* intensity,
                          const std::vector<int>* known, std::vector<int>& ranks) {
    try {
        return TRingMerge(headers, tables, out, intensity, known).Run(ranks);
    } catch (const std::bad_alloc&) {  // the whole-picture load then reports it
        return TRingOutcome::Failed;
    } catch (const EPlaneTooLarge&) {  // rings of a shape the data model cannot hold
        return TRingOutcome::Failed;
    }
}

}  // namespace morvik
