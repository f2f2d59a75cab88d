/*
 * Chooses the number of workers, from the jobs asked for or by trying each worker count against
 * the time model, then deals the cores out to them.
 */
#include "cli/BatchPlan.h"

#include <algorithm>

namespace morvik::cli {

TBatchPlan PlanBatch(std::size_t brackets, int cores, int jobs, std::size_t mostWorkers) {
    cores = std::max(1, cores);
    const std::size_t most = mostWorkers > 0 ? mostWorkers : std::size_t(-1);
    std::size_t workers = 1;
    if (jobs > 0) {
        workers = std::min(std::size_t(jobs), most);
    } else if (brackets > 0) {
        double best = 0;
        for (std::size_t w = 1; w <= std::min(std::size_t(cores), most); ++w) {
            const double threads = double(std::size_t(cores) / w);
            const double rounds = double((brackets + w - 1) / w);
            // 20 brackets on 15 cores: 5 workers need 4 rounds of 1.14 / 3, or 1.52, against 2 for
            // 15 workers on one thread each.
            const double time = rounds * (1.0 + BracketThreadCost * (threads - 1.0)) / threads;
            if (w == 1 || time <= best) {
                best = time;
                workers = w;
            }
        }
    }
    // No brackets still gives one worker.
    workers = std::max<std::size_t>(1, std::min(workers, std::max<std::size_t>(brackets, 1)));
    TBatchPlan plan;
    for (std::size_t w = 0; w < workers; ++w)
        plan.Threads.push_back(std::max(1, int(std::size_t(cores) / workers + (w < std::size_t(cores) % workers ? 1 : 0))));
    return plan;
}

}  // namespace morvik::cli
