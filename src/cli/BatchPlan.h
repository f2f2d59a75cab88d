// How many brackets a batch runs at once and on how many threads each, so that together they use
// the cores.
#pragma once

#include <cstddef>
#include <vector>

namespace morvik::cli {

// The share of a bracket's time that each thread beyond the first adds to the work: one bracket
// on T threads takes about (1 + BracketThreadCost x (T - 1)) / T of its time on one (measured on
// 12 MP brackets: 2.7 times as fast on 3 threads, 3.8 on 5).
constexpr double BracketThreadCost = 0.07;

struct TBatchPlan {
    std::vector<int> Threads;  // one entry per worker: the threads of the brackets it runs
    std::size_t Workers() const { return Threads.size(); }
};

// `jobs` workers when given (> 0), at most one per bracket; else the number of workers whose
// brackets finish soonest: ceil(brackets / W) rounds of a bracket on cores / W threads, timed by
// the model above (the most workers among equals). At most `mostWorkers` either way (when > 0:
// the brackets that memory holds at once). The cores are dealt out to the workers, the first ones
// taking one more when they do not divide evenly; every worker has at least one.
TBatchPlan PlanBatch(std::size_t brackets, int cores, int jobs, std::size_t mostWorkers = 0);

}  // namespace morvik::cli
