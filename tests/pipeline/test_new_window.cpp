// The start of a new window, which the command line, the benchmarks and the tests make too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter/SmoothingKernels.h"
#include "pipeline/NewWindow.h"

using namespace morvik;

namespace {

// The weight in use is process-wide; put the start-up value back for the tests that follow.
struct TWeightRestore {
    ~TWeightRestore() { SpatialWeight = SpatialWeightDefault; }
};

TEST(NewWindow, FieldsFollowTheStartingPositionsOfTheFourValueBars) {
    const TWeightRestore restore;
    SpatialWeight = 0.5f;
    BilateralFilteredIntensity filter;
    InitialiseLikeNewWindow(filter);
    EXPECT_EQ(filter.RadiusFraction, 0.02f);
    EXPECT_EQ(filter.IntensRadiusPerSpan, 0.0f);
    EXPECT_EQ(filter.IntensRadius, float(66 * 0.02));
    EXPECT_EQ(filter.Strength, 0.5f);
    EXPECT_EQ(filter.Gamma, 1.0f);
    for (float factor : {filter.RedDark, filter.GreenDark, filter.BlueDark, filter.SaturationDark, filter.RedBright,
                         filter.GreenBright, filter.BlueBright, filter.SaturationBright})
        EXPECT_EQ(factor, 1.0f);
    EXPECT_EQ(SpatialWeight, 0.29f);
}

// The window's way: every bar goes through its change handler, in the order of the handlers,
// and nothing is written into the filter behind the handlers' backs.
TEST(NewWindow, EachBarTakesEffectThroughTheGivenHandlerInOrder) {
    const TWeightRestore restore;
    SpatialWeight = 0.5f;
    BilateralFilteredIntensity filter, untouched;
    std::vector<std::string> changed;
    InitialiseLikeNewWindow(filter, [&](const TTrackBarInfo& bar) { changed.push_back(bar.Name); });
    EXPECT_EQ(changed, (std::vector<std::string>{"TrackBarRadius", "TrackBarIntensRadius", "TrackBarStrength",
                                                 "TrackBarGamma"}));
    EXPECT_EQ(filter.RadiusFraction, untouched.RadiusFraction);
    EXPECT_EQ(filter.Strength, untouched.Strength);
    EXPECT_EQ(filter.Gamma, untouched.Gamma);
    EXPECT_EQ(SpatialWeight, 0.29f);
}

}  // namespace
