#include "output/OrderedBands.h"

#include <omp.h>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace morvik {

namespace {

struct TBand {
    std::unique_ptr<TUninitialisedBytes> Bytes;
    std::size_t Used = 0;
    std::atomic<bool> Complete{false};
};

class TBandQueue {
public:
    TBandQueue(int count, const std::function<void(const unsigned char*, std::size_t)>& deliver)
        : Bands_(std::size_t(count)), Deliver_(deliver) {}

    // A buffer for the next band: one handed back after its band went out, or a new one.
    std::unique_ptr<TUninitialisedBytes> Buffer() {
        const std::lock_guard<std::mutex> lock(Spare_);
        if (SpareBuffers_.empty()) return std::make_unique<TUninitialisedBytes>();
        std::unique_ptr<TUninitialisedBytes> buffer = std::move(SpareBuffers_.back());
        SpareBuffers_.pop_back();
        return buffer;
    }

    void Complete(int band, std::unique_ptr<TUninitialisedBytes> bytes, std::size_t used) {
        TBand& b = Bands_[std::size_t(band)];
        b.Bytes = std::move(bytes);
        b.Used = used;
        b.Complete.store(true, std::memory_order_seq_cst);
    }

    // Hands out the complete bands due next, unless another thread is doing that: that thread
    // then sees this one's band too, since it looks again after it lets go.
    void DeliverReady() {
        while (!Failed() && Writer_.try_lock()) {
            DeliverLocked();
            Writer_.unlock();
            // A band completed while this thread held the lock, by a thread that then found it
            // held, is delivered here (and at the latest by DeliverRest).
            std::atomic_thread_fence(std::memory_order_seq_cst);
            const std::size_t next = Next_.load(std::memory_order_relaxed);
            if (next >= Bands_.size() || !Bands_[next].Complete.load(std::memory_order_acquire)) return;
        }
    }

    // Called by one thread once every band is coded.
    void DeliverRest() {
        const std::lock_guard<std::mutex> lock(Writer_);
        DeliverLocked();
    }

    void Fail(std::exception_ptr error) {
        const std::lock_guard<std::mutex> lock(FailureGuard_);
        if (!Failure_) Failure_ = error;
        Failed_.store(true, std::memory_order_relaxed);
    }
    bool Failed() const { return Failed_.load(std::memory_order_relaxed); }
    std::exception_ptr Failure() const { return Failure_; }

private:
    void DeliverLocked() {
        for (std::size_t next = Next_.load(std::memory_order_relaxed);
             next < Bands_.size() && !Failed() && Bands_[next].Complete.load(std::memory_order_acquire);
             next = Next_.load(std::memory_order_relaxed)) {
            TBand& b = Bands_[next];
            try {
                Deliver_(b.Bytes->data(), b.Used);
            } catch (...) {
                Fail(std::current_exception());
                return;
            }
            {
                const std::lock_guard<std::mutex> lock(Spare_);
                SpareBuffers_.push_back(std::move(b.Bytes));
            }
            Next_.store(next + 1, std::memory_order_relaxed);
        }
    }

    std::vector<TBand> Bands_;
    const std::function<void(const unsigned char*, std::size_t)>& Deliver_;
    std::mutex Writer_;
    std::atomic<std::size_t> Next_{0};  // the band due to go out next; changed only under Writer_
    std::mutex Spare_;
    std::vector<std::unique_ptr<TUninitialisedBytes>> SpareBuffers_;
    std::mutex FailureGuard_;
    std::exception_ptr Failure_;
    std::atomic<bool> Failed_{false};
};

}  // namespace

void CodeBandsInOrder(int count, const std::function<std::size_t(int, TUninitialisedBytes&)>& code,
                      const std::function<void(const unsigned char*, std::size_t)>& deliver) {
    if (count <= 0) return;
    TBandQueue queue(count, deliver);
    std::atomic<int> nextBand{0};
#pragma omp parallel
    {
        for (int band; !queue.Failed() && (band = nextBand.fetch_add(1, std::memory_order_relaxed)) < count;) {
            try {
                std::unique_ptr<TUninitialisedBytes> buffer = queue.Buffer();
                const std::size_t used = code(band, *buffer);
                queue.Complete(band, std::move(buffer), used);
            } catch (...) {
                queue.Fail(std::current_exception());
                break;
            }
            queue.DeliverReady();
        }
    }
    queue.DeliverRest();
    if (queue.Failure()) std::rethrow_exception(queue.Failure());
}

}  // namespace morvik
