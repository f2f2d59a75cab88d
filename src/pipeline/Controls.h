// The twelve parameter track bars, declared once: designer name, range, starting position,
// tick step, hint, colour, the field each position sets, the text shown beside it and the
// preview path it takes. The window, the command line's --bar and the tests all read this table.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "filter/BilateralFilteredIntensity.h"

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
};

// In the order of the window's handlers: radius, intensity radius, strength, gamma, then the
// dark red, green, blue, saturation bars and the bright ones.
extern const std::array<TTrackBarInfo, 12> TrackBars;

// The entry of a designer name, or nullptr.
const TTrackBarInfo* FindTrackBar(std::string_view name);

}  // namespace morvik
