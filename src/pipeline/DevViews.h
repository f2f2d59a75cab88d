// The developer views drawn into the 24-bit picture: the difference of the filter output
// against the exact reference, with its legend, and the raw grey view of the filter output.
#pragma once

#include <string>

#include "output/Bitmap24.h"
#include "planes/UniversalBmp.h"

namespace morvik {

// Grey difference view: 128 + 127 (reference - filtered) / maxDiff, clamped to 0 .. 255, where
// maxDiff is the largest positive difference. Draws the legend's frame and bars (not its label).
// Returns false and draws nothing when range is 0, the planes differ in size or the bitmap is
// not of their size. Raises "Floating point division by zero" when no reference value lies
// above the filtered one. On success `relative` receives maxDiff / range.
bool DrawDifference(const TUniversalBmpBase<float>& reference, const TUniversalBmpBase<float>& filtered,
                    double range, TBitmap24& bitmap, float& relative);

// The legend's label: relative x 100 with one decimal, after a plus-minus sign and before a
// percent sign ("±3.4%", UTF-8), drawn at (w - 45, h - 38).
std::string DifferenceLabel(float relative);
constexpr int LegendLabelLeftFromRight = 45;
constexpr int LegendLabelTopFromBottom = 38;

// Raw view: resizes `bitmap` to the plane, then stretches min .. max to 0 .. 255 grey.
// Raises "Floating point division by zero" for a constant plane (after the resize).
// Does nothing when the plane has no buffer.
void DrawRawView(const TUniversalBmpBase<float>& filtered, TBitmap24& bitmap);

}  // namespace morvik
