// --step auto: the step from the exposures' EXIF data, the fallback to the field's starting value
// and the order warning, each judged by the exit status, standard error and the picture's bytes.
#include <gtest/gtest.h>

#include <sstream>

#include "ExifFixtures.h"
#include "JpegFixtures.h"
#include "cli/CliMain.h"
#include "cli/CliOptions.h"

using namespace morvik;
using namespace morvik::cli;
using namespace morvik::test;

namespace {

// Checks the automatic exposure step from two sides: the option parser alone, and whole program
// runs on three small synthetic JPEGs. The fixture encodes a dark, a middle and a light exposure
// of one pattern, and the tests attach EXIF blocks with chosen times before writing the files to a
// temporary directory. Run() then calls the command line entry point in-process and hands back
// status, standard error and picture bytes. The step that was chosen isn't read directly: an
// automatic run must give the same bytes as a run with that step written out.
TEST(StepAutoOption, Parsing) {
    TCliOptions o;
    ASSERT_EQ(ParseCliOptions({"a.jpg", "-o", "x.bmp", "--step", "auto"}, o), "");
    EXPECT_TRUE(o.StepAuto);
    // The last --step wins in both directions, so a number after auto has to clear StepAuto as
    // well as set Step.
    TCliOptions later;
    ASSERT_EQ(ParseCliOptions({"a.jpg", "-o", "x.bmp", "--step", "auto", "--step", "3"}, later), "");
    EXPECT_FALSE(later.StepAuto);
    EXPECT_EQ(later.Step, 3.0);
    TCliOptions last;
    ASSERT_EQ(ParseCliOptions({"a.jpg", "-o", "x.bmp", "--step", "3", "--step", "auto"}, last), "");
    EXPECT_TRUE(last.StepAuto);
    TCliOptions other;
    // The word auto belongs to --step; another numeric option must still refuse it as a malformed
    // number.
    EXPECT_EQ(ParseCliOptions({"a.jpg", "-o", "x.bmp", "--camera-gamma", "auto"}, other),
              "'auto' is not a valid number for --camera-gamma");

    // The help text is compared with its line breaks and indentation, so rewording or rewrapping
    // it means changing this literal too.
    const std::string usage = CliUsage();
    EXPECT_NE(usage.find("From the files' EXIF data:\n"
                         "  --step auto              the step that the exposures' EXIF exposure time x ISO /\n"
                         "                           f-number^2 imply: their mean ratio between neighbours, to two\n"
                         "                           decimals, clamped to 1.2 .. 32; 2.0 when a file lacks them or\n"
                         "                           holds a time of 0 or more than an hour (said on standard error).\n"
                         "                           A warning says when they order the exposures otherwise than their\n"
                         "                           brightness does; the brightness order is used\n"),
              std::string::npos)
        << usage;
}

class StepAuto : public ::testing::Test {
protected:
    TTempDir dir;
    std::vector<unsigned char> dark, middle, light;  // three exposures of one scene, without EXIF

    void SetUp() override {
        // A pixel is a base of 15 (left half) or 80 (right half), plus the level, plus a texture
        // of 0 to 22. The brightest possible is 80 + 110 + 22 = 212, so the light exposure doesn't
        // clip, and each exposure is brighter than the one before at every pixel before encoding.
        auto exposure = [](int level) {
            const int w = 48, h = 32;
            std::vector<unsigned char> p(std::size_t(w) * h * 3);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 3; ++c)
                        p[(std::size_t(y) * w + x) * 3 + c] = static_cast<unsigned char>(
                            std::min(255, (x < w / 2 ? 15 : 80) + level + (x * 3 + y * 5 + c * 7) % 23));
            return EncodeFixture(w, h, p, JCS_RGB, 95);
        };
        dark = exposure(0);
        middle = exposure(50);
        light = exposure(110);
    }

    // Status starts at -1 so that a run that was never made doesn't look like a success.
    struct TRun {
        int Status = -1;
        std::string Error;
        std::vector<unsigned char> Picture;
    };
    // Takes the arguments by value because it appends the output option to them. Standard output
    // is captured but not returned.
    TRun Run(std::vector<std::string> args) {
        const std::string out = dir.File("out.bmp");
        // All runs of a test share one output path. Without the removal, a run that fails would
        // return the picture of the run before it.
        std::remove(out.c_str());
        args.push_back("-o");
        args.push_back(out);
        std::ostringstream o, e;
        TRun run;
        run.Status = RunCli(args, o, e);
        run.Error = e.str();
        run.Picture = ReadBytes(out);
        return run;
    }
};

// 1/100 s, 1/40 s, 1/16 s at f/4 ISO 100: ratios 2.5 and 2.5. Listed out of order.
TEST_F(StepAuto, StepFromTheMetadata) {
    const std::string d = dir.Write("d.jpg", WithExif(dark, CameraBlock(1, 100, 40, 100)));
    const std::string m = dir.Write("m.jpg", WithExif(middle, CameraBlock(1, 40, 40, 100)));
    const std::string l = dir.Write("l.jpg", WithExif(light, CameraBlock(1, 16, 40, 100)));
    const TRun autoRun = Run({l, d, m, "--step", "auto"});
    ASSERT_EQ(autoRun.Status, 0) << autoRun.Error;
    EXPECT_EQ(autoRun.Error, "");
    // The expected step worked out: (1/40) / (1/100) = 2.5 and (1/16) / (1/40) = 2.5, so the mean
    // is 2.5 too.
    const TRun given = Run({l, d, m, "--step", "2.5"});
    ASSERT_EQ(given.Status, 0);
    EXPECT_FALSE(autoRun.Picture.empty());
    EXPECT_EQ(autoRun.Picture, given.Picture);
    EXPECT_NE(autoRun.Picture, Run({l, d, m}).Picture);  // the step made a difference
}

TEST_F(StepAuto, FallsBackWithoutMetadata) {
    const std::string d = dir.Write("d.jpg", WithExif(dark, CameraBlock(1, 100, 40, 100)));
    const std::string m = dir.Write("m.jpg", WithExif(middle, CameraBlock(0, 40, 40, 100)));
    const std::string l = dir.Write("l.jpg", light);
    const std::string plainD = dir.Write("pd.jpg", dark), plainM = dir.Write("pm.jpg", middle);
    struct Case {
        std::vector<std::string> files;
        std::string line;
    };
    // The message names the first file without usable metadata and counts the others. In the
    // second case d.jpg is fine, m.jpg has a time of 0 and l.jpg has no EXIF, hence m.jpg "and 1
    // more file", in the singular.
    const Case cases[] = {
        {{plainD, plainM, l},
         "morvik-hdr-cli: --step auto: " + plainD +
             ": no exposure metadata (no EXIF data), and 2 more files without; using the step 2.0\n"},
        {{d, m, l},
         "morvik-hdr-cli: --step auto: " + m +
             ": no exposure metadata (exposure time 0 s is not positive), and 1 more file without; using the step "
             "2.0\n"},
    };
    // One reference serves both cases: the EXIF blocks leave the image data alone, so only the
    // step can change the picture.
    const std::vector<unsigned char> expected = Run({plainD, plainM, l, "--step", "2"}).Picture;
    ASSERT_FALSE(expected.empty());
    for (const Case& c : cases) {
        std::vector<std::string> args = c.files;
        args.insert(args.end(), {"--step", "auto"});
        const TRun run = Run(args);
        EXPECT_EQ(run.Status, 0);
        EXPECT_EQ(run.Error, c.line);
        EXPECT_EQ(run.Picture, expected);
    }
}

// The darkest picture claims the longest exposure: the brightness order is used, with the
// step the metadata implies, and a warning says so.
TEST_F(StepAuto, WarnsWhenTheOrdersDisagree) {
    // The times run against the brightness: 1/16 s for the dark picture, 1/100 s for the light
    // one. Sorted by metadata, neighbours still differ by 2.5, which is the step expected below.
    const std::string d = dir.Write("d.jpg", WithExif(dark, CameraBlock(1, 16, 40, 100)));
    const std::string m = dir.Write("m.jpg", WithExif(middle, CameraBlock(1, 40, 40, 100)));
    const std::string l = dir.Write("l.jpg", WithExif(light, CameraBlock(1, 100, 40, 100)));
    const TRun run = Run({d, m, l, "--step", "auto"});
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Error, "morvik-hdr-cli: warning: the exposure metadata orders the files " + l + ", " + m + ", " + d +
                             " (darkest first), their brightness " + d + ", " + m + ", " + l +
                             ": the brightness order is used\n");
    EXPECT_EQ(run.Picture, Run({d, m, l, "--step", "2.5"}).Picture);
}

TEST_F(StepAuto, LoadErrorsStayAsTheyAre) {
    const std::string d = dir.Write("d.jpg", WithExif(dark, CameraBlock(1, 100, 40, 100)));
    const TRun run = Run({d, dir.File("gone.jpg"), "--step", "auto"});
    EXPECT_EQ(run.Status, 1);
    // The first newline is also the last character, so the load error stands alone, without an
    // extra line about the step.
    EXPECT_EQ(run.Error.find('\n'), run.Error.size() - 1) << run.Error;
    EXPECT_NE(run.Error.find("gone.jpg"), std::string::npos) << run.Error;
    EXPECT_TRUE(run.Picture.empty());
}

}  // namespace
