// One row of the natural look's render: the plain loops over the pixels of NaturalToneMapPixel.h,
// up to the display-linear values or on to their sRGB codes, and their AVX2 forms
// (NaturalRenderAvx2.cpp, NaturalCodeRowAvx2.cpp).
#pragma once

#include <cstdint>

#include "tonemap/NaturalToneMap.h"

namespace morvik {

// The detail gain's two constants, in the scene EV of D: g(D) = 1 + Raise / (1 + (D InvRange)^2).
struct TNaturalDetail {
    float Raise, InvRange;  // DetailGain - 1; Contrast / DetailRange, 0 for one gain everywhere
};

// What every pixel of a render shares: the scan, the detail gain, the contrast k, the saturation
// exponents k s of the dark and the bright end, and the colour balance of both ends.
struct TNaturalRowConstants {
    TNaturalScan Scan;
    TNaturalDetail Detail;
    float Contrast, SatDark, SatBright;
    float BalanceDark[3], BalanceBright[3];
};

// What the render reads of one row.
struct TNaturalRowSource {
    const float* Rgb;  // the row's radiance, R, G, B per pixel
    const float* Log;
    const float* Base;
};

// The planes of one row: what the render reads, and the display-linear values it writes as three
// planar rows (R, G, B), so that the vector code needs no scatter.
struct TNaturalRowPlanes {
    const float* Rgb;  // the row's radiance, R, G, B per pixel
    const float* Log;
    const float* Base;
    float* Out[3];     // display-linear R, G, B
};

// Pixels [from, to) of a row, each by DisplayPixel.
void NaturalDisplayRow(const TNaturalRowConstants& k, const TNaturalRowPlanes& row, std::int32_t from,
                       std::int32_t to);

// The display-linear values of pixels [0, width) of a row: NaturalDisplayRowAvx2 where UseAvx2()
// holds, NaturalDisplayRow for the pixels it leaves.
void NaturalDisplayValues(const TNaturalRowConstants& k, const TNaturalRowPlanes& row, std::int32_t width);

// NaturalDisplayRow eight pixels at a time with AVX2 from pixel 0, with the same bits. Returns the
// number of pixels done; the rest of the row is left to NaturalDisplayRow. Only where UseAvx2()
// holds.
std::int32_t NaturalDisplayRowAvx2(const TNaturalRowConstants& k, const TNaturalRowPlanes& row, std::int32_t width);

// Pixels [from, to) of a row as the sRGB codes (SrgbCodeOf) of their display-linear values, B, G, R
// per pixel, pixel x at bgr + 3 x. With the balance exactly 1 at both ends on every channel, the
// codes are read from the channels' exponents (SrgbExp2CodeOf, the same codes) without forming
// the values.
void NaturalCodeRow(const TNaturalRowConstants& k, const TNaturalRowSource& row, std::int32_t from, std::int32_t to,
                    unsigned char* bgr);

// The B, G, R codes of pixels [0, width) of a row: NaturalCodeRowAvx2 where UseAvx2() holds,
// NaturalCodeRow for the pixels it leaves. Nothing beyond the row's 3 width bytes is written.
void NaturalCodes(const TNaturalRowConstants& k, const TNaturalRowSource& row, std::int32_t width, unsigned char* bgr);

// NaturalCodeRow eight pixels at a time with AVX2 from pixel 0, with the same bytes. Returns the
// number of pixels done; the rest of the row is left to NaturalCodeRow. Only where UseAvx2() holds.
std::int32_t NaturalCodeRowAvx2(const TNaturalRowConstants& k, const TNaturalRowSource& row, std::int32_t width,
                                unsigned char* bgr);

}  // namespace morvik
