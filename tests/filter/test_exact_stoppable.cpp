// The exact filter in two steps, as the window runs it on a thread of its own: the same bits as
// the filter run in place, and a stop that leaves the filter object as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "filter/BilateralFilteredIntensity.h"
#include "SyntheticPlanes.h"
#include "planes/FloatErrors.h"

namespace morvik {
namespace {

void Prepare(BilateralFilteredIntensity& filter) {
    filter.RadiusFraction = 0.04f;
    filter.IntensRadius = 0.5f;
    filter.IntensRadiusPerSpan = 0.0f;
}

TEST(ExactInTwoSteps, GivesTheBitsOfTheRunInPlace) {
    TUniversalBmpBase<float> source;
    testing::FillPhotoLike(source, 61, 37, 5);
    BilateralFilteredIntensity inPlace, twoSteps;
    Prepare(inPlace);
    Prepare(twoSteps);
    inPlace.ExactBilateral(source);

    TWorkProgress progress;
    TUniversalBmpBase<float> result;
    ASSERT_TRUE(twoSteps.ExactBilateralInto(source, result, progress));
    EXPECT_EQ(progress.Done.load(), 37);
    EXPECT_EQ(progress.Total.load(), 37);
    EXPECT_EQ(twoSteps.Filtered.Width, 0);  // nothing of the object changed yet
    twoSteps.AdoptExactResult(source, result);
    ASSERT_EQ(twoSteps.Filtered.Width, 61);
    EXPECT_EQ(std::memcmp(twoSteps.Filtered.Data, inPlace.Filtered.Data, inPlace.Filtered.ByteCount()), 0);
    EXPECT_EQ(twoSteps.Radius, inPlace.Radius);
    EXPECT_EQ(twoSteps.InvRangeSigma, inPlace.InvRangeSigma);
    EXPECT_EQ(twoSteps.MinLog, inPlace.MinLog);
    EXPECT_EQ(twoSteps.MaxLog, inPlace.MaxLog);
}

TEST(ExactInTwoSteps, AStopEndsTheRunBetweenRows) {
    TUniversalBmpBase<float> source;
    testing::FillPhotoLike(source, 50, 40, 9);
    BilateralFilteredIntensity filter;
    Prepare(filter);

    // Requested before the start: no row is computed.
    TWorkProgress stopped;
    stopped.StopRequested = true;
    TUniversalBmpBase<float> result;
    EXPECT_FALSE(filter.ExactBilateralInto(source, result, stopped));
    EXPECT_EQ(stopped.Done.load(), 0);

    // Requested by another thread while the rows run: the run gives up.
    TUniversalBmpBase<float> big;
    testing::FillPhotoLike(big, 400, 300, 3);
    TWorkProgress progress;
    std::thread watcher([&] {
        while (progress.Done.load() == 0) std::this_thread::yield();
        progress.StopRequested = true;
    });
    TUniversalBmpBase<float> partial;
    const bool completed = filter.ExactBilateralInto(big, partial, progress);
    watcher.join();
    EXPECT_FALSE(completed);
    EXPECT_LT(progress.Done.load(), 300);
    EXPECT_EQ(filter.Filtered.Width, 0);
}

TEST(ExactInTwoSteps, AZeroRadiusIsRefusedBeforeAnything) {
    TUniversalBmpBase<float> source;
    testing::FillPhotoLike(source, 10, 10, 1);
    BilateralFilteredIntensity filter;
    filter.RadiusFraction = 0.0f;
    TWorkProgress progress;
    TUniversalBmpBase<float> result;
    EXPECT_THROW(filter.ExactBilateralInto(source, result, progress), EZeroDivide);
    EXPECT_EQ(result.Width, 0);
    EXPECT_EQ(progress.Total.load(), 0);
}

}  // namespace
}  // namespace morvik
