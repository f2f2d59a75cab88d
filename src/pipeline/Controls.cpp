#include "pipeline/Controls.h"

#include <cmath>
#include <cstdio>

namespace morvik {
namespace {

std::string Printf(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Radius: p counts tenths of a percent of the larger image side.
void ApplyRadius(BilateralFilteredIntensity& o, int p) { o.RadiusFraction = float(p * 0.001); }
std::string TextRadius(const BilateralFilteredIntensity&, int p) { return Printf("%2.1f%%", p * 0.1); }

// Intensity radius: p counts fiftieths of an EV of range sigma.
void ApplyIntensRadius(BilateralFilteredIntensity& o, int p) {
    o.IntensRadiusPerSpan = 0.0f;
    o.IntensRadius = float(p * 0.02);
}
std::string TextIntensRadius(const BilateralFilteredIntensity&, int p) { return Printf("%1.2f EV", p * 0.02); }

void ApplyStrength(BilateralFilteredIntensity& o, int p) { o.Strength = float(p * 0.01); }
std::string TextStrength(const BilateralFilteredIntensity&, int p) {
    char text[32];
    std::snprintf(text, sizeof text, "%d%%", p);
    return text;
}

// Gamma: moving right flattens the tonal range, 3 % per step.
void ApplyGamma(BilateralFilteredIntensity& o, int p) { o.Gamma = float(std::pow(1.03, -double(p))); }
std::string TextGamma(const BilateralFilteredIntensity& o, int) { return Printf("%1.2f", double(o.Gamma)); }

// The colour and saturation factors: position 50 is neutral, 0 removes, 100 doubles.
template <float BilateralFilteredIntensity::*Field>
void ApplyFactor(BilateralFilteredIntensity& o, int p) {
    o.*Field = float(p * 0.02);
}

constexpr std::uint32_t clMaroon = 0x800000, clRed = 0xFF0000, clGreen = 0x008000, clLime = 0x00FF00,
                        clNavy = 0x000080, clBlue = 0x0000FF, clMedGray = 0xA0A0A4, clSilver = 0xC0C0C0;

using B = BilateralFilteredIntensity;

}  // namespace

const std::array<TTrackBarInfo, 12> TrackBars = {{
    {"TrackBarRadius", 15, 250, 20, 20, nullptr, false, 0, "TxtRadius", TPreviewPath::Refilter, ApplyRadius,
     TextRadius},
    {"TrackBarIntensRadius", 1, 100, 66, 10, nullptr, false, 0, "TxtIntensRadius", TPreviewPath::Refilter,
     ApplyIntensRadius, TextIntensRadius},
    {"TrackBarStrength", 0, 100, 50, 10, nullptr, false, 0, "TxtStrength", TPreviewPath::Render, ApplyStrength,
     TextStrength},
    {"TrackBarGamma", -50, 50, 0, 10, nullptr, false, 0, "TxtGamma", TPreviewPath::Render, ApplyGamma, TextGamma},
    {"TrackBarRD", 0, 100, 50, 10, "Red (dark)", true, clMaroon, nullptr, TPreviewPath::Render,
     ApplyFactor<&B::RedDark>, nullptr},
    {"TrackBarGD", 0, 100, 50, 10, "Green (dark)", true, clGreen, nullptr, TPreviewPath::Render,
     ApplyFactor<&B::GreenDark>, nullptr},
    {"TrackBarBD", 0, 100, 50, 10, "Blue (dark)", true, clNavy, nullptr, TPreviewPath::Render,
     ApplyFactor<&B::BlueDark>, nullptr},
    {"TrackBarSD", 0, 100, 50, 10, "Saturation (dark)", true, clMedGray, nullptr, TPreviewPath::Render,
     ApplyFactor<&B::SaturationDark>, nullptr},
    {"TrackBarRL", 0, 100, 50, 10, "Red (bright)", true, clRed, nullptr, TPreviewPath::Render,
     ApplyFactor<&B::RedBright>, nullptr},
    {"TrackBarGL", 0, 100, 50, 10, "Green (bright)", true, clLime, nullptr, TPreviewPath::Render,
     ApplyFactor<&B::GreenBright>, nullptr},
    {"TrackBarBL", 0, 100, 50, 10, "Blue (bright)", true, clBlue, nullptr, TPreviewPath::Render,
     ApplyFactor<&B::BlueBright>, nullptr},
    {"TrackBarSL", 0, 100, 50, 10, "Saturation (bright)", true, clSilver, nullptr, TPreviewPath::Render,
     ApplyFactor<&B::SaturationBright>, nullptr},
}};

const TTrackBarInfo* FindTrackBar(std::string_view name) {
    for (const TTrackBarInfo& bar : TrackBars)
        if (name == bar.Name) return &bar;
    return nullptr;
}

const std::array<TTypedFieldInfo, 3> TypedFields = {{
    {"ExpDiff", 2.0, "%.1f", 1.2, 32.0},
    {"InputGammaCorr", 3.3, "%.1f", 1.0, 10.0},
    {"DisplGammaCorr", 2.2, "%.1f", 1.0, 3.0},
}};

std::string TTypedFieldInfo::Text(double value) const { return Printf(Format, value); }

float ClampExposureStep(float step) { return ExposureStepField.Clamp(step); }

float ClampCameraGamma(float gamma) { return CameraGammaField.Clamp(gamma); }

float GammaFromDisplayGamma(double g) { return float(1.0 / DisplayGammaField.Clamp(g)); }

}  // namespace morvik
