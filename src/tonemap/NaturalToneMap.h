// The natural look's local tone mapping of relative scene radiance and its log2 luminance (both
// from hdr/NaturalMerge.h; the luminance is Rec. 709's, core/Rec709.h).
//
// On log2 luminance L the bilateral grid (src/filter) gives a base layer B that follows the
// illumination and keeps its edges: its range sigma (about 1.3 EV) is wider than the texture of
// a surface and narrower than the step from shade to sun or from a room to its window. The
// detail D = L - B is the texture. The base is compressed towards a target contrast, the detail
// is raised, and an automatic exposure puts a robust white (a high percentile, not the single
// brightest pixel) at display white while keeping the key (the median) within bounds. Colour is
// carried as each channel's ratio to the luminance, raised to a saturation exponent that pulls it
// towards grey or pushes it away, and the display-linear result is encoded with the sRGB transfer curve
// into 24-bit B, G, R bytes.
//
// Contrast. The radiance's EV are scene EV; a camera's pictures show them with the contrast of
// the camera's tone curve, which the calibrated response measures (ResponseContrast in
// hdr/ResponseCurve.h). The look multiplies log luminance by that contrast k first, so that it
// starts from the contrast the camera gave the scene; every EV the look's parameters speak of is
// one of these display-side EV. (A bracket merged with a wrong exposure step has a response whose
// EV are wrong by the same factor, and k undoes it.)
//
// Per pixel, with c the base compression, g the detail gain, s the saturation and x the pixel's
// place between the dark and the bright end of the base's robust range (0 .. 1):
//   O    = k (c (B - Bwhite) + g(D) D) + Exposure        (EV, display white at 0)
//   g(D) = 1 + (DetailGain - 1) / (1 + (k D / DetailRange)^2)
//   Yout = 2^O
//   out  = Yout (C / Y)^(k s) balance_ch                  (clipped to 0 .. 1)
//   byte = sRGB(out), rounded to the nearest code
// Small detail (texture) is raised by DetailGain; detail as large as the DetailRange and beyond,
// which is mostly the part of an edge that the base did not follow, keeps its own size, so that
// edges get no halos. The colour ratios are raised to the contrast k, as the camera's curve raised
// them, and to the saturation s: 0 is grey, 1 the camera's colour.
//
// When the window's controls drive the look (positions p of the layout's track bars):
//
//   control                        field                      position p -> value        default
//   -----------------------------  -------------------------  -------------------------  ---------
//   TrackBarRadius (15 .. 250)     SpatialSigma               p x 0.001 of larger side   20: 2.0 %
//   TrackBarIntensRadius (1..100)  RangeSigma                 p x 0.02 EV                66: 1.32 EV
//   TrackBarStrength (0 .. 100)    Compression                p x 0.01                   50: 0.50
//   TrackBarGamma (-50 .. 50)      DetailGain                 2.2^(1 + p / 50)           0: 2.20
//   TrackBarSD, TrackBarSL         SaturationDark, ..Bright   p x 0.02                   50: 1.00
//   TrackBarRD/GD/BD, RL/GL/BL     BalanceDark[], ..Bright[]  p x 0.02                   50: 1.00
//
// (the gamma bar's left end, p = -50, keeps the detail as it is: gain 1.0; its right end gives
// 4.84). The defaults of the fields are those of the bars' starting positions, so a window whose
// bars are untouched shows the look as measured.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/BilateralFilteredIntensity.h"
#include "output/Bitmap24.h"
#include "planes/UniversalBmp.h"

namespace morvik {

struct TNaturalLook {
    // Display EV per EV of scene radiance: ResponseContrast of the merge's response.
    float Contrast = 1.0f;
    // Base layer.
    float SpatialSigma = 0.02f;  // fraction of the larger side
    float RangeSigma = 1.32f;    // EV
    bool TripleEma = true;       // the grid's variants (see NaturalBase)
    bool Lanczos = false;
    // Tone.
    float Compression = 0.5f;           // 0: base kept (c = 1); 1: base's robust range into TargetContrast
    float TargetContrast = 4.0f;        // EV
    float DetailGain = 2.2f;            // of small detail ...
    float DetailRange = 1.2f;           // ... falling back to 1 for detail beyond this (EV); 0: everywhere
    float RangeLowPercentile = 1.0f;    // the base's robust range
    float RangeHighPercentile = 99.0f;
    float WhitePercentile = 99.0f;      // of the output luminance, put at display white
    float KeyPercentile = 50.0f;        // the key ...
    float KeyLowest = -1.5f;            // ... is kept between these EV below white: a darker key
    float KeyHighest = -1.0f;           //     compresses the base more, a brighter one (a flat
                                        //     scene) darkens the exposure
    // Colour.
    float SaturationDark = 1.0f, SaturationBright = 1.0f;
    float BalanceDark[3] = {1.0f, 1.0f, 1.0f};  // R, G, B
    float BalanceBright[3] = {1.0f, 1.0f, 1.0f};
};

// The base layer: the bilateral grid on `logLuminance` at the look's two sigmas (the range
// sigma taken back to scene EV, RangeSigma / Contrast) into `filter.Filtered`. The grid is called
// directly, with the sigmas scaled so that its kernels match Gaussians of the look's sigmas (see
// NaturalBase.cpp); the filter's other fields are set as the grid needs them. `measured`, when
// given, is the plane's range as MeasureLogRange found it, which the grid then does not scan for
// again. Returns the seconds it took.
double NaturalBase(const TNaturalLook& look, const TUniversalBmpBase<float>& logLuminance,
                   BilateralFilteredIntensity& filter, const TLogRange* measured = nullptr);

// The same base layer by the exact (slow) bilateral filter at exactly the look's two sigmas: the
// reference that the grid is measured against.
void NaturalExactBase(const TNaturalLook& look, const TUniversalBmpBase<float>& logLuminance,
                      BilateralFilteredIntensity& filter);

// What the look derives from the whole picture before it maps a pixel.
struct TNaturalScan {
    float BaseLow = 0, BaseHigh = 0;  // the base's robust range, scene EV
    float InvBaseRange = 1;           // 1 / (BaseHigh - BaseLow), 1 for a flat base
    float C = 1;                      // base compression
    float Exposure = 0;               // display EV added so that the robust white lands at 0
};

// Raises std::invalid_argument unless both planes are compact, one channel, non-empty and of
// one size.
TNaturalScan ScanNatural(const TNaturalLook& look, const TUniversalBmpBase<float>& logLuminance,
                         const TUniversalBmpBase<float>& base);

// Tone-maps `radiance` with its log luminance and base into `bitmap` (resized to the picture).
// Returns the seconds it took. The planes must be compact and of one size (std::invalid_argument
// otherwise, `bitmap` untouched). Every byte depends on its own pixel and the scan only, and the
// scan on a fixed lattice of pixels, so the bitmap is the same for any number of threads.
double RenderNatural(const TNaturalLook& look, const TUniversalBmpBase<float>& radiance,
                     const TUniversalBmpBase<float>& logLuminance, const TUniversalBmpBase<float>& base,
                     TBitmap24& bitmap);

// The 8-bit sRGB code of a display-linear value, rounded to the nearest code (values outside
// 0 .. 1 are clipped; NaN gives 0).
unsigned char EncodeSrgb(float linear);

}  // namespace morvik
