// The memory budget of a load, held against what a real load and preview hold at their peak.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "BadExposures.h"
#include "HeapPeak.h"
#include "SampleScene.h"
#include "output/ImageWriters.h"
#include "pipeline/Controls.h"
#include "pipeline/MemoryBudget.h"
#include "pipeline/NaturalPipeline.h"
#include "pipeline/PreviewPipeline.h"

using namespace morvik;

namespace {

// Sets the number of threads for one scope and puts the previous one back afterwards.
class ThreadCount {
public:
    explicit ThreadCount(int threads) : saved_(omp_get_max_threads()) { omp_set_num_threads(threads); }
    ~ThreadCount() { omp_set_num_threads(saved_); }

private:
    int saved_;
};

// Paints a 32 x 32 square of grey `value` with its top left corner at (x, y).
void Paint(TBitmap24& picture, int x, int y, unsigned char value) {
    for (int row = y; row < y + 32; ++row) std::memset(picture.ScanLine(row) + 3 * x, value, 3 * 32);
}

// The sample bracket, darkest first, written as JPEGs into `folder`, with squares that widen
// its log-intensity span to nearly the widest a merge can give: one black in every exposure
// (the radiance floor), one lit only in the brighter two and one only in the brightest, so that
// a merge of the darker two and one of all three (or of four, the middle one twice) both reach
// almost the brightest rank's factor.
std::vector<std::string> WriteWideBracket(const std::string& folder, int width, int height) {
    TBitmap24 exposures[SampleExposureCount];
    RenderSampleBracket(width, height, exposures);
    std::vector<std::string> names;
    for (int k = 0; k < SampleExposureCount; ++k) {
        Paint(exposures[k], 64, 64, 0);
        Paint(exposures[k], 128, 64, k >= 1 ? 250 : 0);
        Paint(exposures[k], 192, 64, k >= 2 ? 250 : 0);
        names.push_back(folder + "/" + SampleFileName(k));
        WriteFileBytes(names.back(), EncodeJpeg(exposures[k], 98));
    }
    return names;
}

// The most the heap held at once, above what it held before, while `names` were loaded, the
// bilateral stage ran and the preview was rendered, as "Load" does in the window.
std::int64_t MeasuredPeak(const std::vector<std::string>& names, float step, bool tripleEma) {
    morvik::testing::ResetHeapPeak();
    const std::int64_t before = morvik::testing::HeapBytes();
    {
        BilateralFilteredIntensity filter;
        TUniversalBmpBase<float> colour, intensity;
        TBitmap24 bitmap;
        EXPECT_EQ(LoadExposures(names, step, 3.3f, colour, intensity), 0);
        TBilateralOptions options;
        options.TripleEma = tripleEma;
        RunBilateralStage(filter, intensity, options, nullptr, [] { return 2.2; });
        RenderPreview(filter, colour, intensity, false, bitmap);
    }
    return morvik::testing::HeapPeakBytes() - before;
}

TEST(MemoryBudget, ChargesWhatALoadAndItsPreviewHoldAtTheirPeak) {
    ASSERT_TRUE(morvik::testing::HeapPeakAvailable());
    // A real bracket, large enough that tables and per-thread rows are small beside the planes.
    const int width = 2400, height = 1600;
    test::TTempDir dir;
    const std::vector<std::string> files = WriteWideBracket(dir.Path(), width, height);
    const float step = float(1 << int(SampleStepEv));
    const struct {
        const char* name;
        std::vector<std::string> names;
        int threads;  // 0: all
    } cases[] = {
        // Two exposures: showing the result is the peak; the grid decides it with "Triple EMA".
        {"two exposures", {files[0], files[1]}, 0},
        {"three exposures", files, 0},
        {"three exposures, one thread", files, 1},
        // Four: merging is the peak, the files' bytes and the decoders beside the pictures.
        {"four exposures", {files[0], files[1], files[2], files[1]}, 0},
    };
    // Over the measured peak, the budget may charge a little more than libjpeg and the grid take:
    // a decoder for every thread, and a span a little wider than the squares give.
    constexpr double Margin = 1.05;
    const double pixels = double(width) * height;
    for (const auto& c : cases) {
        const ThreadCount threads(c.threads > 0 ? c.threads : omp_get_num_procs());
        const std::int64_t peak =
            std::max(MeasuredPeak(c.names, step, false), MeasuredPeak(c.names, step, true));
        TLoadShape shape;
        shape.Width = width;
        shape.Height = height;
        shape.Exposures = int(c.names.size());
        shape.ExposureStep = step;
        for (const std::string& name : c.names) shape.FileBytes += std::int64_t(std::filesystem::file_size(name));
        const std::int64_t budget = LoadPeakBytes(shape);
        std::printf("%s: peak %.2f bytes a pixel, budget %.2f\n", c.name, double(peak) / pixels,
                    double(budget) / pixels);
        EXPECT_GE(budget, peak) << c.name;
        EXPECT_LE(double(budget), Margin * double(peak)) << c.name;
        // The check that the load makes, from the files themselves.
        EXPECT_NO_THROW(CheckLoadFits(c.names, width, height, step, std::int64_t(Margin * double(peak)))) << c.name;
        EXPECT_THROW(CheckLoadFits(c.names, width, height, step, peak - 1), ELoadTooLarge) << c.name;
    }
}

// The same for "Load" in the natural look at the bars' starting positions: the merge into
// radiance and log luminance, the base layer and the render. `grid` gets what the budget charges
// for the base's grid.
std::int64_t MeasuredNaturalPeak(const std::vector<std::string>& names, float step, std::int64_t& grid) {
    morvik::testing::ResetHeapPeak();
    const std::int64_t before = morvik::testing::HeapBytes();
    {
        BilateralFilteredIntensity filter;
        TUniversalBmpBase<float> radiance, logLuminance;
        TBitmap24 bitmap;
        TNaturalMergeReport report;
        EXPECT_EQ(LoadNatural(names, step, 3.3f, radiance, logLuminance, report), 0);
        const TNaturalLook look = NaturalLookAt(StartPositions(), NaturalContrastOf(report));
        grid = NaturalGridBytes(logLuminance, look.SpatialSigma, look.RangeSigma / look.Contrast, look.TripleEma);
        RunNaturalStage(look, logLuminance, filter);
        RenderNaturalPreview(look, radiance, logLuminance, filter, bitmap);
    }
    return morvik::testing::HeapPeakBytes() - before;
}

TEST(MemoryBudget, ChargesWhatANaturalLoadAndItsPreviewHoldAtTheirPeak) {
    ASSERT_TRUE(morvik::testing::HeapPeakAvailable());
    const int width = 2400, height = 1600;
    test::TTempDir dir;
    const std::vector<std::string> files = WriteWideBracket(dir.Path(), width, height);
    const float step = float(1 << int(SampleStepEv));
    const double pixels = double(width) * height;
    for (const auto& names : {std::vector<std::string>{files[0], files[1]}, files,
                              std::vector<std::string>{files[0], files[1], files[2], files[1]}}) {
        std::int64_t grid = 0;
        const std::int64_t peak = MeasuredNaturalPeak(names, step, grid);
        TLoadShape shape;
        shape.Width = width;
        shape.Height = height;
        shape.Exposures = int(names.size());
        for (const std::string& name : names) shape.FileBytes += std::int64_t(std::filesystem::file_size(name));
        ASSERT_GT(grid, 0);
        const std::int64_t budget = NaturalLoadPeakBytes(shape) + grid;
        std::printf("natural, %zu exposures: peak %.2f bytes a pixel, budget %.2f (grid %.2f)\n", names.size(),
                    double(peak) / pixels, double(budget) / pixels, double(grid) / pixels);
        EXPECT_GE(budget, peak) << names.size();
        EXPECT_LE(double(budget), 1.25 * double(peak)) << names.size();
        EXPECT_NO_THROW(CheckNaturalLoadFits(names, width, height, budget));
        EXPECT_THROW(CheckNaturalLoadFits(names, width, height, NaturalLoadPeakBytes(shape) - 1), ELoadTooLarge);
    }
}

TEST(MemoryBudget, RefusesWhatThePlanesOrTheMachineCannotHold) {
    const std::vector<std::string> three = {"a.jpg", "b.jpg", "c.jpg"};
    EXPECT_NO_THROW(CheckLoadFits(three, 4928, 3264, 2.0f, -1));
    EXPECT_NO_THROW(CheckLoadFits(three, 4928, 3264, 2.0f, std::int64_t(1) << 32));
    try {
        CheckLoadFits({"big.jpg", "b.jpg"}, 20000, 20000, 2.0f, -1);  // 4.8 GB of radiance
        FAIL();
    } catch (const ELoadTooLarge& e) {
        EXPECT_STREQ(e.what(),
                     "Cannot load \"big.jpg\": a picture of 20000 x 20000 pixels is larger than the 2 GiB its "
                     "radiance plane may take");
    }
    try {
        CheckLoadFits(three, 4000, 3000, 2.0f, std::int64_t(100) << 20);
        FAIL();
    } catch (const ELoadTooLarge& e) {
        EXPECT_STREQ(e.what(),
                     "Cannot load \"a.jpg\": 3 exposures of 4000 x 3000 pixels need about 0.3 GiB of memory, but "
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
