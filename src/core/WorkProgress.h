// How far a long piece of work has come, and a request to stop it, shared between the thread
// that does the work and the one that watches it. The work counts its units in `Done` out of
// `Total` and looks at `StopRequested` between units; the watcher reads the counts and sets the
// request. Nothing else passes between them.
#pragma once

#include <atomic>
#include <cstdint>

namespace morvik {

struct TWorkProgress {
    std::atomic<std::int64_t> Done{0};
    std::atomic<std::int64_t> Total{0};
    std::atomic<bool> StopRequested{false};

    bool StopWanted() const { return StopRequested.load(std::memory_order_relaxed); }
    void Start(std::int64_t total) {
        Done.store(0, std::memory_order_relaxed);
        Total.store(total, std::memory_order_relaxed);
    }
    void Advance() { Done.fetch_add(1, std::memory_order_relaxed); }
};

}  // namespace morvik
