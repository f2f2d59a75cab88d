/*
 * Puts a filter into its starting state by sending four bar positions through a callback or
 * straight into its fields.
 */
#include "pipeline/NewWindow.h"

#include "filter/SmoothingKernels.h"

namespace morvik {

const std::array<const TTrackBarInfo*, 4> BarsSynchronisedAtStart = {&TrackBars[0], &TrackBars[1], &TrackBars[2],
                                                                     &TrackBars[3]};

void InitialiseLikeNewWindow(BilateralFilteredIntensity& filter,
                             const std::function<void(const TTrackBarInfo&)>& changeBar) {
    for (const TTrackBarInfo* bar : BarsSynchronisedAtStart) {
        if (changeBar)
            changeBar(*bar);
        else
            bar->Apply(filter, bar->Position);
    }
    // This weight lives outside filter, so it is set here whichever way the bars went.
    SpatialWeight = SpatialWeightDefault;
}

}  // namespace morvik
