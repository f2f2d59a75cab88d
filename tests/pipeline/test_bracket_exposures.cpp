// The rule of a bracket's exposure metadata: which files count, the implied step, the texts, the
// order warning and the relative exposures handed to the physically based merge.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "ExifFixtures.h"
#include "JpegFixtures.h"
#include "pipeline/BracketExposures.h"
#include "pipeline/Controls.h"

using namespace morvik;

namespace {

// Builds metadata with all three values marked present, whatever the numbers are. Tests pass zero,
// negative or not-a-number values through it, or clear a Present flag afterwards.
TExposureMetadata Meta(double time, double fNumber, double iso) {
    TExposureMetadata m;
    m.HasExif = true;
    m.ExposureTime = {true, time};
    m.FNumber = {true, fNumber};
    m.Iso = {true, iso};
    return m;
}

const std::vector<std::string> Names3 = {"a.jpg", "b.jpg", "c.jpg"};

TEST(BracketExposures, WhichFramesCount) {
    TExposureMetadata noExif;
    noExif.Problem = "no EXIF data";
    // The time itself stays a usable 0.01, so only the cleared Present flag can make this frame
    // fail; noIso below works the same way.
    TExposureMetadata noTime = Meta(0.01, 2.8, 100);
    noTime.ExposureTime.Present = false;
    TExposureMetadata noIso = Meta(0.01, 2.8, 100);
    noIso.Iso.Present = false;
    // Stands for a fraction whose denominator is zero, which the expected messages name as the
    // problem.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        TExposureMetadata m;
        bool valid;
        const char* problem;
    };
    // Each invalid row spoils a single value, so the message can be tied to it. The rows of 3600
    // and 3600.5 seconds pin the upper limit as inclusive.
    const Case cases[] = {
        {Meta(0.01, 2.8, 100), true, ""},
        {Meta(3600, 2.8, 100), true, ""},  // an hour is still a real exposure
        {noExif, false, "no EXIF data"},
        {noTime, false, "no exposure time"},
        {noIso, false, "no ISO"},
        {Meta(0, 2.8, 100), false, "exposure time 0 s is not positive"},
        {Meta(-0.01, 2.8, 100), false, "exposure time -0.01 s is not positive"},
        {Meta(3600.5, 2.8, 100), false, "exposure time 3600.5 s is more than an hour"},
        {Meta(nan, 2.8, 100), false, "exposure time has a zero denominator"},
        {Meta(0.01, 0, 100), false, "f-number 0 is not positive"},
        {Meta(0.01, nan, 100), false, "f-number has a zero denominator"},
        {Meta(0.01, 2.8, 0), false, "ISO 0 is not positive"},
    };
    for (const Case& c : cases) {
        // With one frame in the bracket, AllValid has to equal that frame's own Valid.
        const TBracketExposures b = BracketExposuresOf({"x.jpg"}, {c.m});
        ASSERT_EQ(b.Frames.size(), 1u);
        EXPECT_EQ(b.Frames[0].Valid, c.valid) << c.problem;
        EXPECT_EQ(b.Frames[0].Problem, c.problem);
        EXPECT_EQ(b.AllValid, c.valid) << c.problem;
        EXPECT_FALSE(b.HasStep);  // one frame implies no step, whatever it holds
        if (!c.valid) {
            // The same problem text is wrapped twice: the frame's Text puts it in parentheses, and
            // the bracket's Reason adds the file name in front.
            EXPECT_EQ(b.Frames[0].Text, std::string("no exposure metadata (") + c.problem + ")");
            EXPECT_EQ(b.Reason, std::string("x.jpg: no exposure metadata (") + c.problem + ")");
        }
    }
}

TEST(BracketExposures, StepOrderAndTexts) {
    // Listed brightest first; the middle frame differs from the darkest by its ISO alone.
    const std::vector<TExposureMetadata> metadata = {Meta(1.0 / 2.8, 1.8, 100), Meta(1.0 / 45, 1.8, 100),
                                                     Meta(1.0 / 45, 1.8, 400)};
    const TBracketExposures b = BracketExposuresOf(Names3, metadata);
    ASSERT_TRUE(b.AllValid && b.HasStep) << b.Reason;
    // Order holds indices into the input, darkest first. At equal f-numbers the exposure goes with
    // time times ISO: about 2.2 for frame 1, 8.9 for frame 2 and 35.7 for frame 0.
    EXPECT_EQ(b.Order, (std::vector<int>{1, 2, 0}));
    // Ratios 4 and (45 / 2.8) / 4 = 4.017857: mean 4.008929, shown and used as 4.01.
    EXPECT_NEAR(b.MeanRatio, (4.0 + 45.0 / 2.8 / 4.0) / 2.0, 1e-12);
    EXPECT_EQ(b.Step, 4.01);
    EXPECT_EQ(StepOrDefault(b), 4.01);
    // Offsets count from the middle frame of the exposure order, here frame 2. Frame 1 has a
    // quarter of its exposure, log2(1/4) = -2.0, and frame 0 has 4.018 times as much, which rounds
    // to +2.0. The minus is the Unicode sign U+2212, not a hyphen.
    EXPECT_EQ(b.Frames[1].Text, "1/45 s f/1.8 ISO 100 (\u22122.0 EV)");
    EXPECT_EQ(b.Frames[2].Text, "1/45 s f/1.8 ISO 400 (0.0 EV)");
    EXPECT_EQ(b.Frames[0].Text, "1/2.8 s f/1.8 ISO 100 (+2.0 EV)");

    // Each value is relative to the darkest frame, not to its neighbour, so the last one is the
    // product of both ratios, 4 * 4.017857 = 16.07. The unrounded exposures are used here, not the
    // step of 4.01.
    const std::vector<double> relative = RelativeExposuresDarkestFirst(b);
    ASSERT_EQ(relative.size(), 3u);
    EXPECT_EQ(relative[0], 1.0);
    EXPECT_DOUBLE_EQ(relative[1], 4.0);
    EXPECT_DOUBLE_EQ(relative[2], 45.0 / 2.8);
}

TEST(BracketExposures, StepRoundingAndClamping) {
    struct Case {
        std::vector<double> times;  // f/4, ISO 100
        double step;
    };
    // The step is the arithmetic mean of the ratios between neighbours, rounded to hundredths and
    // then clamped. The row with ratios 1 and 4 tells this apart from a geometric mean, which
    // would give 2 instead of 2.5.
    const Case cases[] = {
        {{1.0 / 50, 7692307e-8, 1.0 / 3}, 4.09},  // ratios 3.846 and 4.333: mean 4.0897
        {{0.01, 0.02}, 2.0},
        {{0.01, 0.0149}, 1.49},
        {{0.01, 0.01}, ExposureStepField.Min},   // equal exposures: clamped up to 1.2
        {{0.001, 1.0}, ExposureStepField.Max},   // 1000: clamped down to 32
        {{0.001, 0.032}, 32.0},
        {{0.1, 0.1, 0.4}, 2.5},                  // ratios 1 and 4
        {{0.01, 0.02, 0.04, 0.08}, 2.0},
    };
    for (const Case& c : cases) {
        std::vector<TExposureMetadata> metadata;
        std::vector<std::string> names;
        for (double t : c.times) {
            metadata.push_back(Meta(t, 4.0, 100));
            // The times double as file names, so a failure message shows which row it came from.
            names.push_back(std::to_string(t));
        }
        const TBracketExposures b = BracketExposuresOf(names, metadata);
        ASSERT_TRUE(b.HasStep);
        // Exact comparison works because the step is already rounded: 0.0149 / 0.01 need not come
        // out as precisely 1.49 in binary.
        EXPECT_EQ(b.Step, c.step) << names[0] << " .. " << names.back() << ", mean ratio " << b.MeanRatio;
    }
}

TEST(BracketExposures, MixedBracketHasNoStep) {
    TExposureMetadata none;
    none.Problem = "no EXIF data";
    // Two of the three files fail for different reasons: the second has no EXIF data and the third
    // a zero exposure time. Reason spells out the first failure in list order and only counts the
    // rest.
    const TBracketExposures b = BracketExposuresOf(Names3, {Meta(0.01, 4, 100), none, Meta(0, 4, 100)});
    EXPECT_FALSE(b.AllValid);
    EXPECT_FALSE(b.HasStep);
    EXPECT_EQ(b.Reason, "b.jpg: no exposure metadata (no EXIF data), and 1 more file without");
    // Without a step the callers fall back to the field's default, and the merge gets an empty
    // list instead of partial exposures.
    EXPECT_EQ(StepOrDefault(b), ExposureStepField.Default);
    EXPECT_TRUE(RelativeExposuresDarkestFirst(b).empty());
    // No warning can be given, as an incomplete bracket has no metadata order to compare with.
    EXPECT_EQ(OrderWarning(b, {0, 1, 2}, Names3), "");
    // The valid frame still shows its values, without an EV offset.
    EXPECT_EQ(b.Frames[0].Text, "1/100 s f/4 ISO 100");
}

TEST(BracketExposures, OrderWarning) {
    // With the same f-number, time times ISO gives 4 for a, 1 for b and 1 for c, so b and c tie
    // and a is two stops brighter.
    const TBracketExposures b =
        BracketExposuresOf(Names3, {Meta(0.04, 4, 100), Meta(0.01, 4, 100), Meta(0.005, 4, 200)});
    ASSERT_TRUE(b.AllValid);
    EXPECT_EQ(OrderWarning(b, {1, 2, 0}, Names3), "");
    // b and c have the same exposure: either order agrees.
    EXPECT_EQ(OrderWarning(b, {2, 1, 0}, Names3), "");
    // Here a is ranked darker than c although it has four times the exposure, a contradiction that
    // no tie explains. The message lists tied files in their input order, b before c.
    EXPECT_EQ(OrderWarning(b, {1, 0, 2}, Names3),
              "the exposure metadata orders the files b.jpg, c.jpg, a.jpg (darkest first), their brightness "
              "b.jpg, a.jpg, c.jpg: the brightness order is used");
    EXPECT_EQ(OrderWarning(b, {0, 1}, Names3), "");  // not the ranks of this bracket
}

TEST(BracketExposures, TextsOfTheValues) {
    EXPECT_EQ(ExposureTimeText(1.0 / 45), "1/45 s");
    EXPECT_EQ(ExposureTimeText(1.0 / 8000), "1/8000 s");
    // Times below one second are written as 1 over the reciprocal, kept to one decimal when it is
    // not whole: 1 / 0.625 = 1.6.
    EXPECT_EQ(ExposureTimeText(0.625), "1/1.6 s");
    EXPECT_EQ(ExposureTimeText(0.5), "1/2 s");
    EXPECT_EQ(ExposureTimeText(1.0), "1 s");
    EXPECT_EQ(ExposureTimeText(2.0), "2 s");
    EXPECT_EQ(ExposureTimeText(1.3), "1.3 s");
    EXPECT_EQ(ExposureTimeText(30.0), "30 s");
    EXPECT_EQ(FNumberText(1.8), "f/1.8");
    EXPECT_EQ(FNumberText(8.0), "f/8");
    EXPECT_EQ(FNumberText(5.6), "f/5.6");
    EXPECT_EQ(IsoText(100), "ISO 100");
    EXPECT_EQ(EvOffsetText(-2.0), "\u22122.0 EV");
    EXPECT_EQ(EvOffsetText(1.0 / 3), "+0.3 EV");
    // An offset that rounds to zero loses its sign, so neither a plus nor a minus stands before
    // 0.0.
    EXPECT_EQ(EvOffsetText(-0.01), "0.0 EV");
    EXPECT_EQ(EvOffsetText(0.0), "0.0 EV");
}

// The files read as the front ends read them.
TEST(BracketExposures, ReadFromFiles) {
    using namespace morvik::test;
    TTempDir dir;
    // Both exposures share this one picture, so the files differ in nothing but their EXIF block.
    const std::vector<unsigned char> jpeg = EncodeFixture(8, 8, FlatPixels(8, 8, 100, 100, 100));
    // The block's arguments are the time as a fraction, the f-number in tenths and the ISO: 1,
    // 200, 56, 100 reads back as 1/200 s f/5.6 ISO 100.
    const std::vector<std::string> names = {
        dir.Write("dark.jpg", WithExif(jpeg, CameraBlock(1, 200, 56, 100))),
        dir.Write("light.jpg", WithExif(jpeg, CameraBlock(1, 50, 56, 100))),
    };
    const TBracketExposures b = ReadBracketExposures(names);
    ASSERT_TRUE(b.HasStep) << b.Reason;
    EXPECT_EQ(b.Step, 4.0);
    // With an even number of frames the darker of the two middle ones is the reference, so the
    // dark file shows 0.0 and the light one log2(4) = +2.0.
    EXPECT_EQ(b.Frames[0].Text, "1/200 s f/5.6 ISO 100 (0.0 EV)");
    EXPECT_EQ(b.Frames[1].Text, "1/50 s f/5.6 ISO 100 (+2.0 EV)");

    // The second file is the bare picture without an EXIF block, which is enough to take the step
    // away from the whole bracket.
    const TBracketExposures without = ReadBracketExposures({names[0], dir.Write("plain.jpg", jpeg)});
    EXPECT_FALSE(without.HasStep);
    // The reason repeats the name as it was passed in, here the full path.
    EXPECT_EQ(without.Reason, dir.File("plain.jpg") + ": no exposure metadata (no EXIF data)");
}

}  // namespace
