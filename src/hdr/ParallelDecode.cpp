/*
 * Decodes the usable files in a parallel loop, each into its own record, and keeps failures until
 * the loop has ended. ReportLoad then turns them into one result, and brightness keys are computed
 * only when that result is 0.
 */
#include "hdr/ParallelDecode.h"

#include <omp.h>

#include <algorithm>
#include <exception>
#include <vector>

namespace morvik {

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
            // An exception must not leave an OpenMP iteration, so it waits in its file's own slot.
            decodeErrors[std::size_t(i)] = std::current_exception();
        }
    }
    const std::int32_t result = ReportLoad(headers, decodeErrors);
    if (result != 0) return result;

    // The keys: integer sums, split over rows between all threads.
    for (int i = 0; i < usable; ++i) records[i].BrightnessSum = BrightnessKey(records[i].Pixels);
    return 0;
}

}  // namespace morvik
