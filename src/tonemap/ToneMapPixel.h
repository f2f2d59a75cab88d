// The tone-mapping operator for one pixel, step by step. This is the code that runs where the
// processor has no AVX2 or the vector paths are switched off; ToneMapAvx2.cpp runs the same steps
// over blocks of pixels and gives the same bits.
//
// A pixel has the log intensity L, its base layer F (the bilaterally filtered L) and the colour
// ratios K (R, G, B over the luminance). From the first scan of the picture come minT, the
// smallest t, and minL and maxL, the extremes of L:
//   t   = L - F * Strength             the base layer compressed, the detail kept
//   e   = (t - minT) * Gamma           the exponent above the darkest pixel's
//   Y   = 2^e                          linear luminance (the table of VeryFastPow2)
//   C   = K * Y                        the colour restored from the ratios, or with Mantiuk's
//   C   = K^s * Y                      colour correction (s from Strength, MantiukSaturationExponent)
// With any colour factor other than 1, the dark/bright blend follows:
//   w   = (L - minL) / (maxL - minL),  v = 1 - w      where the pixel lies between dark and bright
//   lum = 0.299 R + 0.587 G + 0.114 B  of C
//   sat = SaturationDark v + SaturationBright w
//   C   = lum + (C - lum) * sat        the saturation
//   C   = (Dark_C v + Bright_C w) * C  the colour balance, per channel (RedDark, RedBright, ...)
// The second scan finds the black point lowest, the smallest C of the picture (seeded with pixel
// 0's Y; 0 without the blend), and the white point highest, the largest C (at least 0, and 1
// where none is above 0). The map then stores
//   out = (C - lowest) / (highest - lowest) * OutputScale   the normalisation (a scale of 0 counts as 1).
//
// Rounding points. Every per-pixel quantity is a float; each formula is evaluated in double and
// rounded to float once, where its value is stored (t, e, w, v, lum, sat and each C). The plain
// product K * Y is taken in float: it is already the exactly rounded one. The scalars are
// invRangeL = float(1 / (maxL - minL)) and k = float(1 / (highest - lowest)), and the
// normalisation is float((C - lowest) * k * OutputScale), left to right.
#pragma once

#include <cmath>
#include <cstddef>

#include "core/Luminance.h"
#include "tonemap/VeryFastPow2.h"

namespace morvik {

struct Rgb {
    float r, g, b;
};

// One end of the dark/bright blend: the colour balance factors and the saturation.
struct ColourFactors {
    float red, green, blue, saturation;
};

// What the map of a pixel reads besides the pixel's own values: the planes, the operator's
// settings and what the scans of the picture found.
struct ToneMapInputs {
    const float* log;       // L
    const float* filtered;  // F
    const float* ratios;    // K, three per pixel
    float strength, gamma;
    float minT;
    bool colourCorrect;        // Mantiuk's colour correction
    float saturationExponent;  // s
    bool colourAdjust;         // some colour factor is not 1: the dark/bright blend runs
    float minL, invRangeL;     // invRangeL = 1 / (maxL - minL), 1 where they coincide
    ColourFactors dark, bright;
};

// The normalisation: out = (C - lowest) * k * scale, k = 1 / (highest - lowest).
struct Normalisation {
    float lowest, k, scale;
};

// Internal linkage: the AVX2 files include this header too, and an out-of-line copy compiled
// there must never stand in for the plain files' own.
namespace {

inline float CompressedLog(float L, float F, float strength) {
    return float(double(L) - double(F) * double(strength));
}

inline float ToneExponent(float t, float minT, float gamma) {
    return float((double(t) - double(minT)) * double(gamma));
}

// Y of pixel p: t, e and 2^e.
inline float ToneMappedLuminance(const ToneMapInputs& in, std::size_t p) {
    const float t = CompressedLog(in.log[p], in.filtered[p], in.strength);
    const float e = ToneExponent(t, in.minT, in.gamma);
    return Pow2(e);
}

inline float RestoredColour(float K, float Y) { return K * Y; }

inline float MantiukColour(float K, float s, float Y) { return float(std::pow(double(K), double(s)) * double(Y)); }

inline float BrightWeight(float L, float minL, float invRangeL) {
    return float((double(L) - double(minL)) * double(invRangeL));
}

inline float DarkWeight(float w) { return float(1.0 - double(w)); }

// The value between a dark-end and a bright-end factor, dark v + bright w, in double.
inline double Blend(float dark, float bright, float v, float w) {
    return double(dark) * double(v) + double(bright) * double(w);
}

inline float Saturated(float c, float lum, float sat) {
    return float(double(lum) + (double(c) - double(lum)) * double(sat));
}

inline float Balanced(float c, float dark, float bright, float v, float w) {
    return float(Blend(dark, bright, v, w) * double(c));
}

// The dark/bright blend of colour C of a pixel with log intensity L.
inline Rgb DarkBrightBlend(Rgb C, float L, const ToneMapInputs& in) {
    const float w = BrightWeight(L, in.minL, in.invRangeL);
    const float v = DarkWeight(w);
    const float lum = LuminanceOf(C.r, C.g, C.b);
    const float sat = float(Blend(in.dark.saturation, in.bright.saturation, v, w));
    C = {Saturated(C.r, lum, sat), Saturated(C.g, lum, sat), Saturated(C.b, lum, sat)};
    return {Balanced(C.r, in.dark.red, in.bright.red, v, w), Balanced(C.g, in.dark.green, in.bright.green, v, w),
            Balanced(C.b, in.dark.blue, in.bright.blue, v, w)};
}

// C of pixel p, before the normalisation.
inline Rgb ToneMappedColour(const ToneMapInputs& in, std::size_t p) {
    const float Y = ToneMappedLuminance(in, p);
    const float* K = in.ratios + 3 * p;
    const float s = in.saturationExponent;
    const Rgb C = in.colourCorrect
                      ? Rgb{MantiukColour(K[0], s, Y), MantiukColour(K[1], s, Y), MantiukColour(K[2], s, Y)}
                      : Rgb{RestoredColour(K[0], Y), RestoredColour(K[1], Y), RestoredColour(K[2], Y)};
    return in.colourAdjust ? DarkBrightBlend(C, in.log[p], in) : C;
}

inline float Normalised(float c, const Normalisation& n) {
    return float((double(c) - double(n.lowest)) * double(n.k) * double(n.scale));
}

}  // namespace

}  // namespace morvik
