/*
 * Checks the tables behind the preview's controls: what a track bar position or a typed number
 * turns into, and which text is shown for it. Bar tests look a bar up by name, apply a position to
 * a fresh BilateralFilteredIntensity and read back the field or the text. The natural look takes
 * another path: a whole array of positions goes through NaturalLookAt, which returns a
 * TNaturalLook. Typed fields and load settings are tested at and beyond the ends of their ranges.
 * The tests keep no state between them, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>

#include "pipeline/Controls.h"
#include "pipeline/PreviewPipeline.h"

using namespace morvik;

namespace {

struct TextCase {
    const char* bar;
    int position;
    const char* text;
};

TEST(TrackBarTable, TextsBesideTheBars) {
    // The texts follow from the position scales: radius 15 * 0.1 = 1.5%, intensity radius 66 *
    // 0.02 = 1.32 EV, strength as it stands. Gamma falls as its bar rises, with 1.00 at position
    // 0.
    const TextCase cases[] = {
        {"TrackBarRadius", 20, "2.0%"},        {"TrackBarRadius", 250, "25.0%"},
        {"TrackBarRadius", 15, "1.5%"},        {"TrackBarIntensRadius", 66, "1.32 EV"},
        {"TrackBarIntensRadius", 1, "0.02 EV"}, {"TrackBarStrength", 50, "50%"},
        {"TrackBarStrength", 0, "0%"},         {"TrackBarStrength", 100, "100%"},
        {"TrackBarGamma", 0, "1.00"},          {"TrackBarGamma", 10, "0.74"},
        {"TrackBarGamma", -50, "4.38"},        {"TrackBarGamma", 50, "0.23"},
    };
    for (const TextCase& c : cases) {
        const TTrackBarInfo* bar = FindTrackBar(c.bar);
        ASSERT_NE(bar, nullptr) << c.bar;
        BilateralFilteredIntensity object;
        // Apply comes first because Text is handed the object as well as the position, and the two
        // should agree.
        bar->Apply(object, c.position);
        ASSERT_NE(bar->Text, nullptr);
        EXPECT_EQ(bar->Text(object, c.position), c.text) << c.bar << " at " << c.position;
    }
}

TEST(TrackBarTable, FieldsFromPositions) {
    BilateralFilteredIntensity o;
    FindTrackBar("TrackBarRadius")->Apply(o, 20);
    // The product is formed in double and narrowed once. The comparison is exact, so the bar has
    // to round the same way.
    EXPECT_EQ(o.RadiusFraction, float(20 * 0.001));
    // Set to a non-zero value so that the check below proves the bar clears it; otherwise a zero
    // could simply be the starting value.
    o.IntensRadiusPerSpan = 5;
    FindTrackBar("TrackBarIntensRadius")->Apply(o, 66);
    EXPECT_EQ(o.IntensRadiusPerSpan, 0.0f);
    EXPECT_EQ(o.IntensRadius, 1.32f);
    FindTrackBar("TrackBarStrength")->Apply(o, 50);
    EXPECT_EQ(o.Strength, 0.5f);
    FindTrackBar("TrackBarGamma")->Apply(o, -50);
    // The two ends of the gamma bar are reciprocals: 4.3839 * 0.2281 is 1 to four decimals.
    EXPECT_NEAR(o.Gamma, 4.3839, 1e-4);
    FindTrackBar("TrackBarGamma")->Apply(o, 50);
    EXPECT_NEAR(o.Gamma, 0.2281, 1e-4);
    FindTrackBar("TrackBarGamma")->Apply(o, 0);
    EXPECT_EQ(o.Gamma, 1.0f);

    // Each colour bar sets exactly its own factor: 0 removes, 50 is neutral, 100 doubles.
    const char* colourBars[] = {"TrackBarRD", "TrackBarGD", "TrackBarBD", "TrackBarSD",
                                "TrackBarRL", "TrackBarGL", "TrackBarBL", "TrackBarSL"};
    for (int i = 0; i < 8; ++i) {
        for (int p : {0, 50, 100}) {
            BilateralFilteredIntensity c;
            FindTrackBar(colourBars[i])->Apply(c, p);
            // Reads the eight factors as an array starting at RedDark. This relies on their being
            // declared side by side in the order of colourBars; moving or inserting a member there
            // breaks the loop.
            const float* factors = &c.RedDark;
            // Bar i must give p * 0.02, so 0, 1 or 2, while the other seven factors keep their
            // starting value of 1.
            for (int j = 0; j < 8; ++j) EXPECT_EQ(factors[j], j == i ? p * 0.02f : 1.0f) << colourBars[i] << " " << p;
        }
    }
}

TEST(TrackBarTable, LayoutOfTheBars) {
    EXPECT_EQ(TrackBars.size(), 12u);
    const TTrackBarInfo* radius = FindTrackBar("TrackBarRadius");
    EXPECT_EQ(radius->Min, 15);
    EXPECT_EQ(radius->Max, 250);
    EXPECT_EQ(radius->Position, 20);
    EXPECT_EQ(radius->Frequency, 20);
    EXPECT_EQ(radius->Path, TPreviewPath::Refilter);
    EXPECT_EQ(FindTrackBar("TrackBarIntensRadius")->Path, TPreviewPath::Refilter);
    EXPECT_EQ(FindTrackBar("TrackBarGamma")->Min, -50);
    EXPECT_EQ(FindTrackBar("TrackBarSL")->Colour, 0xC0C0C0u);
    EXPECT_STREQ(FindTrackBar("TrackBarBD")->Hint, "Blue (dark)");
    // An unknown name yields a null pointer, so code that looks up a name it cannot be sure of has
    // to check the result.
    EXPECT_EQ(FindTrackBar("TrackBarNope"), nullptr);
    int renderBars = 0;
    // Adds each comparison as 0 or 1. Ten Render bars and the two Refilter bars checked above
    // account for all twelve, so a new bar changes both counts.
    for (const TTrackBarInfo& bar : TrackBars) renderBars += bar.Path == TPreviewPath::Render;
    EXPECT_EQ(renderBars, 10);
}

// The typed fields: designer name, starting value and text, clamp range; the clamp keeps the
// bounds themselves and sends everything below the range, not-a-number included, to its bottom.
TEST(TypedFieldTable, NamesStartsAndRanges) {
    struct Case {
        const TTypedFieldInfo* field;
        const char* name;
        const char* text;
        double min, max;
    };
    const Case cases[] = {{&ExposureStepField, "ExpDiff", "2.0", 1.2, 32.0},
                          {&CameraGammaField, "InputGammaCorr", "3.3", 1.0, 10.0},
                          {&DisplayGammaField, "DisplGammaCorr", "2.2", 1.0, 3.0}};
    ASSERT_EQ(TypedFields.size(), std::size(cases));
    for (std::size_t i = 0; i < TypedFields.size(); ++i) {
        const Case& c = cases[i];
        const TTypedFieldInfo& field = *c.field;
        SCOPED_TRACE(c.name);
        // Compares addresses: the named fields must be the table's own elements in this order, not
        // copies that could drift apart.
        EXPECT_EQ(&TypedFields[i], c.field);
        EXPECT_STREQ(field.Name, c.name);
        EXPECT_EQ(field.Text(field.Default), c.text);
        EXPECT_EQ(field.Min, c.min);
        EXPECT_EQ(field.Max, c.max);
        EXPECT_EQ(field.Clamp(field.Default), field.Default);
        EXPECT_EQ(field.Clamp(c.min), c.min);
        EXPECT_EQ(field.Clamp(c.max), c.max);
        // The nearest double below the minimum, and on the next line the nearest above the
        // maximum, show that the range has no tolerance at its ends.
        EXPECT_EQ(field.Clamp(std::nextafter(c.min, 0.0)), c.min);
        EXPECT_EQ(field.Clamp(std::nextafter(c.max, 100.0)), c.max);
        // Comparisons with not-a-number are false, so the order of the tests inside a clamp
        // decides whether it slips through. Here it must end at the minimum.
        EXPECT_EQ(field.Clamp(std::nan("")), c.min);
        EXPECT_EQ(field.Clamp(-std::numeric_limits<double>::infinity()), c.min);
        // Clamping a float has to work too: for the exposure step 64 comes back as 32. The three
        // maxima are whole numbers, so the conversion to float loses nothing.
        EXPECT_EQ(field.Clamp(float(c.max) * 2.0f), float(c.max));
    }
}

TEST(LoadSettings, Clamps) {
    EXPECT_EQ(ClampExposureStep(0.5f), 1.2f);
    EXPECT_EQ(ClampExposureStep(100.0f), 32.0f);
    EXPECT_EQ(ClampExposureStep(2.0f), 2.0f);
    EXPECT_EQ(ClampExposureStep(std::nanf("")), 1.2f);
    EXPECT_EQ(ClampCameraGamma(0.0f), 1.0f);
    EXPECT_EQ(ClampCameraGamma(12.0f), 10.0f);
    EXPECT_EQ(ClampCameraGamma(3.3f), 3.3f);
    // The display gamma is clamped to 1..3 first and inverted afterwards: 0.5 becomes 1 and gives
    // 1, 5.0 becomes 3 and gives 1/3, and 2.2 passes unchanged to give about 0.4545.
    EXPECT_EQ(GammaFromDisplayGamma(0.5), 1.0f);
    EXPECT_EQ(GammaFromDisplayGamma(5.0), float(1.0 / 3.0));
    EXPECT_EQ(GammaFromDisplayGamma(2.2), float(1.0 / 2.2));
}

}  // namespace

// The natural look that the bars stand for: at their starting positions the look's own
// defaults, and each bar sets its own field by the table of NaturalToneMap.h.
TEST(NaturalLookOfTheBars, StartingPositionsGiveTheLooksDefaults) {
    const TNaturalLook defaults;
    // Contrast comes from the second argument and not from a bar; an uneven 1.7 shows that it is
    // passed through.
    const TNaturalLook look = NaturalLookAt(StartPositions(), 1.7f);
    EXPECT_EQ(look.Contrast, 1.7f);
    // The comparisons are exact, so a changed starting position or a changed default of the look
    // has to be matched by the other.
    EXPECT_EQ(look.SpatialSigma, defaults.SpatialSigma);
    EXPECT_EQ(look.RangeSigma, defaults.RangeSigma);
    EXPECT_EQ(look.Compression, defaults.Compression);
    EXPECT_EQ(look.DetailGain, defaults.DetailGain);
    EXPECT_EQ(look.SaturationDark, defaults.SaturationDark);
    EXPECT_EQ(look.SaturationBright, defaults.SaturationBright);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(look.BalanceDark[c], defaults.BalanceDark[c]);
        EXPECT_EQ(look.BalanceBright[c], defaults.BalanceBright[c]);
    }
    EXPECT_EQ(look.TripleEma, defaults.TripleEma);
    EXPECT_EQ(look.TargetContrast, defaults.TargetContrast);
}

TEST(NaturalLookOfTheBars, EachBarSetsItsField) {
    struct Case {
        const char* bar;
        int position;
        // A pointer to member lets one table cover all the plain float fields; the balances are
        // arrays and need channel and dark instead.
        float TNaturalLook::*field;  // nullptr: a colour balance, `channel` of `dark` or bright
        int channel;
        bool dark;
        float value;
        const char* text;
    };
    // A row needs a position whose value differs from the bar's start, or the count of changed
    // fields below stays at 0. Detail gain runs against the gamma of the other look: it rises with
    // the bar, from 1 at -50 to 2.2 * 2.2 = 4.84 at 50.
    const Case cases[] = {
        {"TrackBarRadius", 250, &TNaturalLook::SpatialSigma, 0, false, 0.25f, "25.0%"},
        {"TrackBarRadius", 15, &TNaturalLook::SpatialSigma, 0, false, 0.015f, "1.5%"},
        {"TrackBarIntensRadius", 1, &TNaturalLook::RangeSigma, 0, false, 0.02f, "0.02 EV"},
        {"TrackBarIntensRadius", 100, &TNaturalLook::RangeSigma, 0, false, 2.0f, "2.00 EV"},
        {"TrackBarStrength", 0, &TNaturalLook::Compression, 0, false, 0.0f, "0%"},
        {"TrackBarStrength", 100, &TNaturalLook::Compression, 0, false, 1.0f, "100%"},
        {"TrackBarGamma", -50, &TNaturalLook::DetailGain, 0, false, 1.0f, "x1.00"},
        {"TrackBarGamma", 50, &TNaturalLook::DetailGain, 0, false, float(2.2 * 2.2), "x4.84"},
        {"TrackBarSD", 0, &TNaturalLook::SaturationDark, 0, false, 0.0f, ""},
        {"TrackBarSL", 100, &TNaturalLook::SaturationBright, 0, false, 2.0f, ""},
        {"TrackBarRD", 100, nullptr, 0, true, 2.0f, ""},
        {"TrackBarGD", 0, nullptr, 1, true, 0.0f, ""},
        {"TrackBarBD", 75, nullptr, 2, true, 1.5f, ""},
        {"TrackBarRL", 25, nullptr, 0, false, 0.5f, ""},
        {"TrackBarGL", 100, nullptr, 1, false, 2.0f, ""},
        {"TrackBarBL", 0, nullptr, 2, false, 0.0f, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bar) + " at " + std::to_string(c.position));
        const TTrackBarInfo* bar = FindTrackBar(c.bar);
        ASSERT_NE(bar, nullptr);
        TBarPositions positions = StartPositions();
        // Positions are stored in the order of TrackBars, so the bar's offset in that table is
        // also its index here.
        positions[std::size_t(bar - TrackBars.data())] = c.position;
        const TNaturalLook look = NaturalLookAt(positions, 1.0f);
        // For TrackBarBD at 75 the field is null and dark is set, so BalanceDark[2] is read and
        // must be 75 * 0.02 = 1.5.
        const float value = c.field != nullptr ? look.*c.field
                            : c.dark           ? look.BalanceDark[c.channel]
                                               : look.BalanceBright[c.channel];
        EXPECT_FLOAT_EQ(value, c.value);
        EXPECT_EQ(BarText(*bar, TLook::Natural, c.position), c.text);
        // Every other field keeps its start.
        const TNaturalLook start = NaturalLookAt(StartPositions(), 1.0f);
        // Counts the fields that moved away from the start. Together with the value check above, a
        // count of exactly one proves that the bar reached its own field and no other.
        int changed = 0;
        changed += look.SpatialSigma != start.SpatialSigma;
        changed += look.RangeSigma != start.RangeSigma;
        changed += look.Compression != start.Compression;
        changed += look.DetailGain != start.DetailGain;
        changed += look.SaturationDark != start.SaturationDark;
        changed += look.SaturationBright != start.SaturationBright;
        for (int ch = 0; ch < 3; ++ch) {
            changed += look.BalanceDark[ch] != start.BalanceDark[ch];
            changed += look.BalanceBright[ch] != start.BalanceBright[ch];
        }
        EXPECT_EQ(changed, 1);
    }
}

// The texts of the specified look, as the window writes them right after a bar's change.
TEST(NaturalLookOfTheBars, SpecifiedTextsAsTheHandlersWriteThem) {
    // The wording depends on the look: the gamma bar shows a bare gamma here but a gain with a
    // leading x in the natural look. Colour bars have no text in either.
    EXPECT_EQ(BarText(*FindTrackBar("TrackBarGamma"), TLook::Specified, 10), "0.74");
    EXPECT_EQ(BarText(*FindTrackBar("TrackBarRadius"), TLook::Specified, 20), "2.0%");
    EXPECT_EQ(BarText(*FindTrackBar("TrackBarRD"), TLook::Specified, 20), "");
    // Starts at the other look, so the first successful parse has to write the result.
    TLook look = TLook::Specified;
    EXPECT_TRUE(ParseLook("natural", look));
    EXPECT_EQ(look, TLook::Natural);
    // Names are case-sensitive, and a rejected name leaves the previous look in place.
    EXPECT_FALSE(ParseLook("Natural", look));
    EXPECT_EQ(look, TLook::Natural);
    EXPECT_STREQ(LookName(LookSetting.Default), "specified");
}
