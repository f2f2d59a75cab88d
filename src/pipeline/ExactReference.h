// The exact reference run of the developer tools, as a piece of work that another thread may
// watch and stop: the exact filter over the loaded log-intensity plane, timed.
#pragma once

#include "core/WorkProgress.h"
#include "filter/BilateralFilteredIntensity.h"
#include "planes/UniversalBmp.h"

namespace morvik {

struct TExactRun {
    bool Completed = false;            // false: stopped on request
    double Seconds = 0;                // the run's time, when it completed
    TUniversalBmpBase<float> Result;   // the filtered plane, when it completed
};

// Runs the exact filter of `filter` on `intensity` into `run`, rows counted in `progress`,
// stopping between rows once a stop is requested there. Changes nothing of `filter`, so it may
// run on another thread while the filter is only read. Errors of the filter (a zero radius)
// propagate.
void RunExactReference(const BilateralFilteredIntensity& filter, const TUniversalBmpBase<float>& intensity,
                       TWorkProgress& progress, TExactRun& run);

// Makes a completed run the filter's output, as the exact filter run in place leaves it.
void AdoptExactReference(BilateralFilteredIntensity& filter, const TUniversalBmpBase<float>& intensity,
                         const TExactRun& run);

}  // namespace morvik
