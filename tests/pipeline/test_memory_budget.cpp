#include <gtest/gtest.h>

#include "BadExposures.h"
#include "pipeline/MemoryBudget.h"
#include "pipeline/PreviewPipeline.h"

using namespace morvik;

namespace {

TEST(MemoryBudget, PeakOfALoad) {
    // Three exposures: showing the result (35 bytes a pixel) outweighs merging (25).
    EXPECT_EQ(LoadPeakBytes(1000, 1000, 3), 35'000'000);
    // Eight exposures: merging (3 x 8 + 16 = 40 bytes a pixel) is the peak.
    EXPECT_EQ(LoadPeakBytes(1000, 1000, 8), 40'000'000);
}

TEST(MemoryBudget, RefusesWhatThePlanesOrTheMachineCannotHold) {
    EXPECT_NO_THROW(CheckLoadFits("a.jpg", 4928, 3264, 3, -1));
    EXPECT_NO_THROW(CheckLoadFits("a.jpg", 4928, 3264, 3, std::int64_t(1) << 32));
    try {
        CheckLoadFits("big.jpg", 20000, 20000, 3, -1);  // 4.8 GB of radiance
        FAIL();
    } catch (const ELoadTooLarge& e) {
        EXPECT_STREQ(e.what(),
                     "Cannot load \"big.jpg\": a picture of 20000 x 20000 pixels is larger than the 2 GiB its "
                     "radiance plane may take");
    }
    try {
        CheckLoadFits("a.jpg", 4000, 3000, 3, std::int64_t(100) << 20);
        FAIL();
    } catch (const ELoadTooLarge& e) {
        EXPECT_STREQ(e.what(),
                     "Cannot load \"a.jpg\": 3 exposures of 4000 x 3000 pixels need about 0.4 GiB of memory, but "
                     "only 0.1 GiB are free");
    }
    EXPECT_GT(AvailableMemoryBytes(), 0);  // this machine reports it
}

TEST(MemoryBudget, LoadRefusesAHugeDeclaredSizeBeforeDecoding) {
    test::TTempDir dir;
    const std::string huge = dir.Write(
        "huge.jpg", test::WithDeclaredSize(test::EncodeFixture(8, 8, test::FlatPixels(8, 8, 9, 9, 9)), 20000, 20000));
    TUniversalBmpBase<float> colour, intensity;
    colour.Allocate(1, 1, 3, 0, 0);
    float* before = colour.Data;
    EXPECT_THROW(LoadExposures({huge, huge}, 2.0f, 3.3f, colour, intensity), ELoadTooLarge);
    EXPECT_EQ(colour.Data, before);
    EXPECT_EQ(intensity.Width, 0);
}

}  // namespace
