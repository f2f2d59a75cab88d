// The window's settings, each declared once. The twelve parameter track bars: designer name,
// range, starting position, tick step, hint, colour, the field each position sets in either look,
// the text shown beside it and the preview path it takes. The three typed fields of the load and filter
// settings: designer name, starting value, the range it is clamped to and the format of its
// text. The look switch: which rendering the whole path from merge to bitmap takes. The window,
// the command line (its defaults, --bar, --look and --help), the benchmarks and the tests all read
// these tables.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "filter/BilateralFilteredIntensity.h"
#include "hdr/ResponseCurve.h"
#include "tonemap/NaturalToneMap.h"

namespace morvik {

// Which automatic preview path a track bar runs after its change.
enum class TPreviewPath {
    Refilter,  // bilateral stage, then render
    Render,    // render only
};

struct TTrackBarInfo {
    const char* Name;         // designer name of the track bar, e.g. "TrackBarStrength"
    int Min, Max, Position;   // range and starting position
    int Frequency;            // tick step
    const char* Hint;         // tool tip, or nullptr
    bool Coloured;            // whether the bar is painted in Colour
    std::uint32_t Colour;     // 0xRRGGBB
    const char* TextControl;  // the read-only edit beside the bar, or nullptr
    TPreviewPath Path;
    // Writes the field(s) that position p stands for.
    void (*Apply)(BilateralFilteredIntensity& object, int p);
    // The text shown beside the bar after Apply, or nullptr when the bar shows none.
    std::string (*Text)(const BilateralFilteredIntensity& object, int p);
    // In the natural look: the field(s) of the look that position p sets, and the text shown
    // beside the bar (nullptr when the bar shows none).
    void (*ApplyNatural)(TNaturalLook& look, int p);
    std::string (*NaturalText)(int p);
};

// In the order of the window's handlers: radius, intensity radius, strength, gamma, then the
// dark red, green, blue, saturation bars and the bright ones.
extern const std::array<TTrackBarInfo, 12> TrackBars;

// The entry of a designer name, or nullptr.
const TTrackBarInfo* FindTrackBar(std::string_view name);

// Where each bar of TrackBars stands (same order), as its change handler last applied it.
using TBarPositions = std::array<int, 12>;
TBarPositions StartPositions();

// The text beside `bar` when its change handler applied position p in the specified look: the
// text of a fresh filter object after Apply (the window writes it from its own object right after
// Apply, which gives the same text), or "" when the bar shows none.
std::string SpecifiedBarText(const TTrackBarInfo& bar, int p);

// ---- The look ------------------------------------------------------------------------------

enum class TLook {
    Specified,  // the rendering the window was built with
    Natural,    // relative radiance, a working local tone map, sRGB (tonemap/NaturalToneMap.h)
};

struct TLookSettingInfo {
    const char* Name;     // designer name of the check box: "CheckNatural"
    const char* Caption;  // "Natural look"
    TLook Default;        // unchecked: the specified look
    const char* Option;   // command line: "--look"
    // The command line's words for the looks, in the order of TLook.
    std::array<const char*, 2> Values;
};
extern const TLookSettingInfo LookSetting;

const char* LookName(TLook look);  // "specified", "natural"

// How the natural look linearises the bracket: by a response calibrated from the bracket itself
// (the check box ticked, the default) or by the camera-gamma curve of the typed field.
struct TResponseSettingInfo {
    const char* Name;     // designer name of the check box: "CheckCalibrate"
    const char* Caption;  // "Calibrate response"
    TResponseKind Default;
    const char* Option;   // command line: "--response"
    // The command line's words, in the order of TResponseKind (CameraGamma, Calibrated).
    std::array<const char*, 2> Values;
};
extern const TResponseSettingInfo ResponseSetting;

const char* ResponseName(TResponseKind kind);  // "gamma", "calibrated"

// A choice of the load that is on or off: a check box beside "Load", a flag on the command line
// (and in batches).
struct TLoadFlagInfo {
    const char* Name;     // designer name of the check box, e.g. "CheckAlign"
    const char* Caption;  // "Align exposures"
    bool Default;         // false
    const char* Option;   // command line: "--align"
    const char* Help;     // what it does, for the help text and the tool tip
};
using TAlignSettingInfo = TLoadFlagInfo;

// Whether the load aligns a handheld bracket first (hdr/AlignExposures.h); off by default.
extern const TLoadFlagInfo AlignSetting;
// Whether the load removes ghosts, what moved between the frames (hdr/GhostMask.h), after the
// alignment when both are on; off by default.
extern const TLoadFlagInfo DeghostSetting;
// false for a word that names no response.
bool ParseResponse(std::string_view text, TResponseKind& kind);
// false for a word that names no look.
bool ParseLook(std::string_view text, TLook& look);

// The text beside `bar` at position p in `look`, "" when it shows none.
std::string BarText(const TTrackBarInfo& bar, TLook look, int p);

// The natural look that the bars at `positions` stand for (the table in NaturalToneMap.h),
// with `contrast` from the merge's response.
TNaturalLook NaturalLookAt(const TBarPositions& positions, float contrast);

// A field the user types a number into. The number is clamped into [Min, Max] when it is used;
// anything not at least Min, not-a-number included, becomes Min.
struct TTypedFieldInfo {
    const char* Name;    // designer name of the edit, e.g. "ExpDiff"
    double Default;      // the value it starts with
    const char* Format;  // printf format of its text: the starting text is Text(Default)
    double Min, Max;     // clamp range

    std::string Text(double value) const;
    // The clamp, carried out in the type of the value (float for the load settings, double for
    // the display gamma).
    template <typename T>
    T Clamp(T value) const {
        if (!(value >= T(Min))) value = T(Min);
        if (value > T(Max)) value = T(Max);
        return value;
    }
};

// In the order of the layout: exposure step, camera gamma, display gamma.
extern const std::array<TTypedFieldInfo, 3> TypedFields;
inline const TTypedFieldInfo& ExposureStepField = TypedFields[0];  // "ExpDiff"
inline const TTypedFieldInfo& CameraGammaField = TypedFields[1];   // "InputGammaCorr"
inline const TTypedFieldInfo& DisplayGammaField = TypedFields[2];  // "DisplGammaCorr"

float ClampExposureStep(float step);    // 1.2 .. 32
float ClampCameraGamma(float gamma);    // 1 .. 10
float GammaFromDisplayGamma(double g);  // 1 / (g clamped to 1 .. 3)

}  // namespace morvik
