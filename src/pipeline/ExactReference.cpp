/*
 * Times the exact filter into a separate result, which a second step can later hand to the filter
 * as its output.
 */
#include "pipeline/ExactReference.h"

#include "pipeline/PreviewPipeline.h"

namespace morvik {

void RunExactReference(const BilateralFilteredIntensity& filter, const TUniversalBmpBase<float>& intensity,
                       TWorkProgress& progress, TExactRun& run) {
    // Cleared first, so that a reused run does not still look completed if the filter throws.
    run.Completed = false;
    run.Seconds = 0;
    const double t0 = ClockSeconds();
    const bool completed = filter.ExactBilateralInto(intensity, run.Result, progress);
    const double t1 = ClockSeconds();
    // A stopped run keeps zero seconds.
    if (completed) run.Seconds = t1 - t0;
    run.Completed = completed;
}

void AdoptExactReference(BilateralFilteredIntensity& filter, const TUniversalBmpBase<float>& intensity,
                         const TExactRun& run) {
    filter.AdoptExactResult(intensity, run.Result);
}

}  // namespace morvik
