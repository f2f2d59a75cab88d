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
        bar->Apply(object, c.position);
        ASSERT_NE(bar->Text, nullptr);
        EXPECT_EQ(bar->Text(object, c.position), c.text) << c.bar << " at " << c.position;
    }
}

TEST(TrackBarTable, FieldsFromPositions) {
    BilateralFilteredIntensity o;
    FindTrackBar("TrackBarRadius")->Apply(o, 20);
    EXPECT_EQ(o.RadiusFraction, float(20 * 0.001));
    o.IntensRadiusPerSpan = 5;
    FindTrackBar("TrackBarIntensRadius")->Apply(o, 66);
    EXPECT_EQ(o.IntensRadiusPerSpan, 0.0f);
    EXPECT_EQ(o.IntensRadius, 1.32f);
    FindTrackBar("TrackBarStrength")->Apply(o, 50);
    EXPECT_EQ(o.Strength, 0.5f);
    FindTrackBar("TrackBarGamma")->Apply(o, -50);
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
            const float* factors = &c.RedDark;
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
    EXPECT_EQ(FindTrackBar("TrackBarNope"), nullptr);
    int renderBars = 0;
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
        EXPECT_EQ(&TypedFields[i], c.field);
        EXPECT_STREQ(field.Name, c.name);
        EXPECT_EQ(field.Text(field.Default), c.text);
        EXPECT_EQ(field.Min, c.min);
        EXPECT_EQ(field.Max, c.max);
        EXPECT_EQ(field.Clamp(field.Default), field.Default);
        EXPECT_EQ(field.Clamp(c.min), c.min);
        EXPECT_EQ(field.Clamp(c.max), c.max);
        EXPECT_EQ(field.Clamp(std::nextafter(c.min, 0.0)), c.min);
        EXPECT_EQ(field.Clamp(std::nextafter(c.max, 100.0)), c.max);
        EXPECT_EQ(field.Clamp(std::nan("")), c.min);
        EXPECT_EQ(field.Clamp(-std::numeric_limits<double>::infinity()), c.min);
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
    EXPECT_EQ(GammaFromDisplayGamma(0.5), 1.0f);
    EXPECT_EQ(GammaFromDisplayGamma(5.0), float(1.0 / 3.0));
    EXPECT_EQ(GammaFromDisplayGamma(2.2), float(1.0 / 2.2));
}

}  // namespace
