/*
 * Turns slider positions and typed numbers into rendering parameters and the text shown for them.
 * The bar table ties each bar to two sets of small functions, one per look, so callers loop over
 * rows instead of naming fields. In the specified look a setter writes a filter object and the
 * text function then reads that object or the position, so the setter has to run first. In the
 * natural look the text depends on the position alone. The two choice settings keep their words in
 * enum order, and the parsers compare against the words that the name functions return.
 */
#include "pipeline/Controls.h"

#include <cmath>
#include <cstdio>

namespace morvik {
namespace {

// The format must contain exactly one conversion, and it must take a double, because the value
// passes through variable arguments unchecked. Text beyond 63 characters is cut, still terminated.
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
    // Both fields are written together, so that no per-span value set earlier stays in the object
    // beside the new absolute one. Position 66 stores 1.32.
    o.IntensRadiusPerSpan = 0.0f;
    o.IntensRadius = float(p * 0.02);
}
std::string TextIntensRadius(const BilateralFilteredIntensity&, int p) { return Printf("%1.2f EV", p * 0.02); }

void ApplyStrength(BilateralFilteredIntensity& o, int p) { o.Strength = float(p * 0.01); }
std::string TextStrength(const BilateralFilteredIntensity&, int p) {
    char text[32];
    // The position already is the percentage, so it is printed as an integer, while the setter
    // stores a hundredth of it: 50 reads "50%" and stores 0.5.
    std::snprintf(text, sizeof text, "%d%%", p);
    return text;
}

// Gamma: moving right flattens the tonal range, 3 % per step.
void ApplyGamma(BilateralFilteredIntensity& o, int p) { o.Gamma = float(std::pow(1.03, -double(p))); }
// Reads the object and ignores the position, so ApplyGamma must have run on it before. Position 50
// gives 1.03^-50, shown as "0.23", and -50 gives "4.38".
std::string TextGamma(const BilateralFilteredIntensity& o, int) { return Printf("%1.2f", double(o.Gamma)); }

// The colour and saturation factors: position 50 is neutral, 0 removes, 100 doubles.
template <float BilateralFilteredIntensity::*Field>
void ApplyFactor(BilateralFilteredIntensity& o, int p) {
    // The field is a template argument, so each instantiation is a plain function whose address
    // fits the table's Apply pointer.
    o.*Field = float(p * 0.02);
}

// ---- The same bars in the natural look -----------------------------------------------------
// Radius and intensity radius set the base layer's two sigmas for real, strength the base's
// compression, the gamma bar the gain of small detail, the colour bars the balance and the
// saturation at the dark and bright ends.

void NaturalRadius(TNaturalLook& l, int p) { l.SpatialSigma = float(p * 0.001); }
std::string NaturalRadiusText(int p) { return Printf("%2.1f%%", p * 0.1); }

// Same scale as the specified look's bar, so position 66 means 1.32 EV in both looks.
void NaturalRangeSigma(TNaturalLook& l, int p) { l.RangeSigma = float(p * 0.02); }
std::string NaturalRangeSigmaText(int p) { return Printf("%1.2f EV", p * 0.02); }

void NaturalCompression(TNaturalLook& l, int p) { l.Compression = float(p * 0.01); }
std::string NaturalCompressionText(int p) {
    char text[32];
    std::snprintf(text, sizeof text, "%d%%", p);
    return text;
}

// The left end keeps the detail as it is (gain 1.0), the start gives 2.2, the right end 4.84.
void NaturalDetailGain(TNaturalLook& l, int p) { l.DetailGain = float(std::pow(2.2, 1.0 + double(p) / 50.0)); }
// Runs the setter on a scratch look instead of repeating the formula, so text and stored gain
// cannot drift apart. Position 0 reads "x2.20" and 50 reads "x4.84".
std::string NaturalDetailGainText(int p) {
    TNaturalLook look;
    NaturalDetailGain(look, p);
    return Printf("x%1.2f", double(look.DetailGain));
}

// Channel indexes the balance triple; the table instantiates it with 0 for red, 1 for green and 2
// for blue. Position 50 stores 1.0.
template <int Channel>
void NaturalBalanceDark(TNaturalLook& l, int p) {
    l.BalanceDark[Channel] = float(p * 0.02);
}
template <int Channel>
void NaturalBalanceBright(TNaturalLook& l, int p) {
    l.BalanceBright[Channel] = float(p * 0.02);
}
void NaturalSaturationDark(TNaturalLook& l, int p) { l.SaturationDark = float(p * 0.02); }
void NaturalSaturationBright(TNaturalLook& l, int p) { l.SaturationBright = float(p * 0.02); }

// The dark bars take the half-intensity shade of their channel and the bright bars the full one;
// the saturation bars take greys.
constexpr std::uint32_t clMaroon = 0x800000, clRed = 0xFF0000, clGreen = 0x008000, clLime = 0x00FF00,
                        clNavy = 0x000080, clBlue = 0x0000FF, clMedGray = 0xA0A0A4, clSilver = 0xC0C0C0;

using B = BilateralFilteredIntensity;

}  // namespace

// Row order is part of the contract: position arrays are matched to these rows by index, so moving
// a row changes the meaning of every stored array. Only the two radius bars ask for the filter
// stage again. A null text function marks a bar without text and goes with a null text control.
const std::array<TTrackBarInfo, 12> TrackBars = {{
    {"TrackBarRadius", 15, 250, 20, 20, nullptr, false, 0, "TxtRadius", TPreviewPath::Refilter, ApplyRadius,
     TextRadius, NaturalRadius, NaturalRadiusText},
    {"TrackBarIntensRadius", 1, 100, 66, 10, nullptr, false, 0, "TxtIntensRadius", TPreviewPath::Refilter,
     ApplyIntensRadius, TextIntensRadius, NaturalRangeSigma, NaturalRangeSigmaText},
    {"TrackBarStrength", 0, 100, 50, 10, nullptr, false, 0, "TxtStrength", TPreviewPath::Render, ApplyStrength,
     TextStrength, NaturalCompression, NaturalCompressionText},
    {"TrackBarGamma", -50, 50, 0, 10, nullptr, false, 0, "TxtGamma", TPreviewPath::Render, ApplyGamma, TextGamma,
     NaturalDetailGain, NaturalDetailGainText},
    {"TrackBarRD", 0, 100, 50, 10, "Red (dark)", true, clMaroon, nullptr, TPreviewPath::Render,
     ApplyFactor<&B::RedDark>, nullptr, NaturalBalanceDark<0>, nullptr},
    {"TrackBarGD", 0, 100, 50, 10, "Green (dark)", true, clGreen, nullptr, TPreviewPath::Render,
     ApplyFactor<&B::GreenDark>, nullptr, NaturalBalanceDark<1>, nullptr},
    {"TrackBarBD", 0, 100, 50, 10, "Blue (dark)", true, clNavy, nullptr, TPreviewPath::Render,
     ApplyFactor<&B::BlueDark>, nullptr, NaturalBalanceDark<2>, nullptr},
    {"TrackBarSD", 0, 100, 50, 10, "Saturation (dark)", true, clMedGray, nullptr, TPreviewPath::Render,
     ApplyFactor<&B::SaturationDark>, nullptr, NaturalSaturationDark, nullptr},
    {"TrackBarRL", 0, 100, 50, 10, "Red (bright)", true, clRed, nullptr, TPreviewPath::Render,
     ApplyFactor<&B::RedBright>, nullptr, NaturalBalanceBright<0>, nullptr},
    {"TrackBarGL", 0, 100, 50, 10, "Green (bright)", true, clLime, nullptr, TPreviewPath::Render,
     ApplyFactor<&B::GreenBright>, nullptr, NaturalBalanceBright<1>, nullptr},
    {"TrackBarBL", 0, 100, 50, 10, "Blue (bright)", true, clBlue, nullptr, TPreviewPath::Render,
     ApplyFactor<&B::BlueBright>, nullptr, NaturalBalanceBright<2>, nullptr},
    {"TrackBarSL", 0, 100, 50, 10, "Saturation (bright)", true, clSilver, nullptr, TPreviewPath::Render,
     ApplyFactor<&B::SaturationBright>, nullptr, NaturalSaturationBright, nullptr},
}};

// The match is exact, case included. The pointer refers to the static table, so the caller must
// not free it.
const TTrackBarInfo* FindTrackBar(std::string_view name) {
    for (const TTrackBarInfo& bar : TrackBars)
        if (name == bar.Name) return &bar;
    return nullptr;
}

TBarPositions StartPositions() {
    TBarPositions positions{};
    for (std::size_t i = 0; i < TrackBars.size(); ++i) positions[i] = TrackBars[i].Position;
    return positions;
}

std::string SpecifiedBarText(const TTrackBarInfo& bar, int p) {
    // Tested before anything is applied, so a bar without text costs no filter object.
    if (bar.Text == nullptr) return {};
    BilateralFilteredIntensity object;
    // Must come before the text call, since the gamma text is taken from the object's field and
    // not from p.
    bar.Apply(object, p);
    return bar.Text(object, p);
}

// The words stand in enum order because LookName picks them by index, 0 for specified and 1 for
// natural.
const TLookSettingInfo LookSetting = {"CheckNatural", "Natural look", TLook::Specified, "--look",
                                      {"specified", "natural"}};

const TResponseSettingInfo ResponseSetting = {"CheckCalibrate", "Calibrate response", TResponseKind::Calibrated,
                                              "--response", {"gamma", "calibrated"}};

const TLoadFlagInfo DeghostSetting = {
    "CheckDeghost", "Remove ghosts", false, "--deghost",
    "removes ghosts of what moved between the frames: where a frame disagrees with the one that exposes "
    "most of the picture well by more than noise and the response allow, it is left out of the merge there, "
    "in a feathered mask"};

const TLoadFlagInfo AlignSetting = {
    "CheckAlign", "Align exposures", false, "--align",
    "aligns a handheld bracket before merging: shifts each frame onto the middle exposure (median-threshold "
    "bitmaps, up to 127 pixels), refines the shift to a fraction of a pixel and a turn of up to 2 degrees "
    "(resampling a frame once where it needs it) and crops to the area every frame covers"};

// Any kind other than Calibrated yields the first word.
const char* ResponseName(TResponseKind kind) {
    return ResponseSetting.Values[kind == TResponseKind::Calibrated ? 1 : 0];
}

// Compares with the words ResponseName gives, so a written name always reads back as the same
// kind. On failure `kind` keeps its earlier value.
bool ParseResponse(std::string_view text, TResponseKind& kind) {
    for (const TResponseKind candidate : {TResponseKind::CameraGamma, TResponseKind::Calibrated})
        if (text == ResponseName(candidate)) {
            kind = candidate;
            return true;
        }
    return false;
}

const char* LookName(TLook look) { return LookSetting.Values[look == TLook::Natural ? 1 : 0]; }

// Works like ParseResponse: an exact match only, and `look` is left untouched when no word fits.
bool ParseLook(std::string_view text, TLook& look) {
    for (const TLook candidate : {TLook::Specified, TLook::Natural})
        if (text == LookName(candidate)) {
            look = candidate;
            return true;
        }
    return false;
}

std::string BarText(const TTrackBarInfo& bar, TLook look, int p) {
    if (look == TLook::Specified) return SpecifiedBarText(bar, p);
    return bar.NaturalText != nullptr ? bar.NaturalText(p) : std::string();
}

// Each bar writes its own field, so the order of the loop does not affect the result, and fields
// without a bar keep the defaults of TNaturalLook. The start positions give a spatial sigma of
// 0.02, a range sigma of 1.32, compression 0.5, detail gain 2.2 and factors of 1.0.
TNaturalLook NaturalLookAt(const TBarPositions& positions, float contrast) {
    TNaturalLook look;
    look.Contrast = contrast;
    for (std::size_t i = 0; i < TrackBars.size(); ++i) TrackBars[i].ApplyNatural(look, positions[i]);
    return look;
}

// The header binds its named references to entries 0, 1 and 2, so the order here must stay as it
// is.
const std::array<TTypedFieldInfo, 3> TypedFields = {{
    {"ExpDiff", 2.0, "%.1f", 1.2, 32.0},
    {"InputGammaCorr", 3.3, "%.1f", 1.0, 10.0},
    {"DisplGammaCorr", 2.2, "%.1f", 1.0, 3.0},
}};

// Formats the value as given, without clamping it first.
std::string TTypedFieldInfo::Text(double value) const { return Printf(Format, value); }

// The limits are converted to float before comparing, so 0.5 becomes 1.2f and 40 becomes 32.
float ClampExposureStep(float step) { return ExposureStepField.Clamp(step); }

float ClampCameraGamma(float gamma) { return CameraGammaField.Clamp(gamma); }

// The clamp comes before the division, which keeps the divisor at 1 or more and the result between
// 1/3 and 1; 2.2 gives about 0.4545.
float GammaFromDisplayGamma(double g) { return float(1.0 / DisplayGammaField.Clamp(g)); }

}  // namespace morvik
