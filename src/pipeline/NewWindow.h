// The state a newly constructed window starts from, which the command line, the benchmarks and
// the tests start from as well.
#pragma once

#include <array>
#include <functional>

#include "filter/BilateralFilteredIntensity.h"
#include "pipeline/Controls.h"

namespace morvik {

// The bars whose change handlers a new window runs once, in this order, so that their fields
// and the texts beside them follow the layout's starting positions: radius, intensity radius,
// strength, gamma. The eight colour factors need no call: the filter object's constructor
// already gives them the neutral 1.0 that their starting position 50 stands for.
extern const std::array<const TTrackBarInfo*, 4> BarsSynchronisedAtStart;

// What a newly constructed window holds before anything is loaded: `filter` (freshly
// constructed) with the fields of BarsSynchronisedAtStart at their starting positions, then the
// three-tap smoothing's neighbour weight at its default. Each bar takes effect through
// `changeBar` when one is given (the window passes its change handlers, which also show the
// bars' texts), otherwise its field in `filter` is set directly.
void InitialiseLikeNewWindow(BilateralFilteredIntensity& filter,
                             const std::function<void(const TTrackBarInfo&)>& changeBar = {});

}  // namespace morvik
