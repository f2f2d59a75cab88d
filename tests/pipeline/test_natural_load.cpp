// The natural look's load as both front ends run it: the frames' own exposures from their EXIF
// data when every file has it, the step with the reason said when not, and the response chosen.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ExifFixtures.h"
#include "JpegFixtures.h"
#include "SampleScene.h"
#include "pipeline/NaturalPipeline.h"

using namespace morvik;
using namespace morvik::test;

namespace {

// The sample bracket (two EV apart), written once with EXIF exposure times 1/400, 1/100 and
// 1/25 s at f/4 ISO 200 (ratios 4) and once without.
class NaturalLoad : public ::testing::Test {
protected:
    void SetUp() override {
        const std::vector<std::string> plain = WriteSampleBracket(Dir.Path(), 96, 64, 95);
        const std::uint32_t denominators[3] = {400, 100, 25};
        for (std::size_t i = 0; i < plain.size(); ++i) {
            Plain.push_back(plain[i]);
            Tagged.push_back(Dir.Write("exif_" + std::to_string(i) + ".jpg",
                                       WithExif(ReadBytes(plain[i]), CameraBlock(1, denominators[i], 40, 200))));
        }
    }
    TNaturalMergeReport Load(const std::vector<std::string>& names, float step,
                             TResponseKind response = ResponseKindDefault) {
        TUniversalBmpBase<float> radiance, logLuminance;
        TNaturalMergeReport report;
        EXPECT_EQ(LoadNatural(names, step, 2.2f, radiance, logLuminance, report, response), 0);
        return report;
    }
    TTempDir Dir;
    std::vector<std::string> Plain, Tagged;
};

TEST_F(NaturalLoad, TakesTheFramesOwnExposuresFromTheirExifData) {
    // The step given (1.5) is not what the files say (4): the files win.
    const TNaturalMergeReport report = Load(Tagged, 1.5f);
    EXPECT_EQ(report.ExposureSource, TExposureSource::Given);
    EXPECT_EQ(report.Exposures, (std::vector<double>{1.0, 4.0, 16.0}));
    EXPECT_EQ(report.ExposureNote, "");
    EXPECT_EQ(NaturalFallbackText(report), "");
    EXPECT_EQ(NaturalStatusText(report).rfind("exposures: EXIF, ratios 4.00 4.00; response: ", 0), 0u)
        << NaturalStatusText(report);

    // Files handed over in another order get the same exposures by brightness.
    const TNaturalMergeReport shuffled = Load({Tagged[2], Tagged[0], Tagged[1]}, 1.5f);
    EXPECT_EQ(shuffled.Exposures, report.Exposures);
}

TEST_F(NaturalLoad, FallsBackToTheStepAndSaysWhy) {
    struct TCase {
        const char* what;
        std::vector<std::string> names;
        std::string note;
    };
    const std::vector<TCase> cases = {
        {"no file has EXIF data", Plain,
         Plain[0] + ": no exposure metadata (no EXIF data), and 2 more files without"},
        {"one file has none", {Tagged[0], Plain[1], Tagged[2]}, Plain[1] + ": no exposure metadata (no EXIF data)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TNaturalMergeReport report = Load(c.names, 1.5f);
        EXPECT_EQ(report.ExposureSource, TExposureSource::Step);
        EXPECT_EQ(report.Exposures, (std::vector<double>{1.0, 1.5, 2.25}));
        EXPECT_EQ(report.ExposureNote, c.note);
        EXPECT_EQ(NaturalFallbackText(report), "exposures: step, ratios 1.50 1.50 (" + c.note + ")");
    }
    // One frame has no step to fall back from: nothing to say about the exposures.
    EXPECT_EQ(Load({Plain[1]}, 2.0f).ExposureNote, "");
}

TEST_F(NaturalLoad, UsesTheResponseAskedFor) {
    EXPECT_EQ(Load(Tagged, 2.0f, TResponseKind::Calibrated).Response.Status, TResponseStatus::Calibrated);
    const TNaturalMergeReport gamma = Load(Tagged, 2.0f, TResponseKind::CameraGamma);
    EXPECT_EQ(gamma.Response.Status, TResponseStatus::CameraGamma);
    EXPECT_EQ(gamma.Response.Linear, CameraGammaResponse(2.2f).Linear);
}

}  // namespace
