// A test's OpenMP thread count for as long as the guard lives; every processor again after it.
#pragma once

#include <omp.h>

namespace morvik::test {

struct TThreadCount {
    explicit TThreadCount(int threads) { omp_set_num_threads(threads); }
    ~TThreadCount() { omp_set_num_threads(omp_get_num_procs()); }
    TThreadCount(const TThreadCount&) = delete;
    TThreadCount& operator=(const TThreadCount&) = delete;
};

}  // namespace morvik::test
