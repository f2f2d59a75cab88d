// The tone mapper's work on a run of pixels [begin, end) in storage order: what each scan finds
// there and what the map stores. The plain forms (ToneMapRuns.cpp) follow ToneMapPixel.h pixel by
// pixel; the AVX2 forms (ToneMapAvx2.cpp, run only where UseAvx2() holds) give the same bits.
// ToneMap.cpp splits a picture into runs and hands them to threads.
#pragma once

#include <cstddef>

#include "tonemap/Extremes.h"
#include "tonemap/ToneMapPixel.h"

namespace morvik {

// The extremes of the first scan: those of t and of L.
struct LogExtremes {
    float minT;
    float minL;
    float maxL;
};

// The first scan over [begin, end), seeded from pixel `begin`.
LogExtremes ScanLogExtremes(const float* L, const float* F, float strength, std::size_t begin, std::size_t end);
LogExtremes ScanLogExtremesAvx2(const float* L, const float* F, float strength, std::size_t begin, std::size_t end);

// The second scan over [begin, end): the extremes of the values C (R, G, B of each pixel in
// turn), seeded so that they never win against a real value (lowest +inf, highest -inf). The
// lowest is scanned only with the dark/bright blend; otherwise it is returned as +inf.
Extremes ScanToneMappedExtremes(const ToneMapInputs& in, std::size_t begin, std::size_t end);
Extremes ScanToneMappedExtremesAvx2(const ToneMapInputs& in, std::size_t begin, std::size_t end);

// The same scan, which also stores each pixel's C: R, G, B of pixel p at colours + 3 p (colours
// is the whole plane's buffer, and may be the ratios' own: each pixel's ratios are read before
// its values are written).
Extremes ScanStoringToneMapped(const ToneMapInputs& in, std::size_t begin, std::size_t end, float* colours);
Extremes ScanStoringToneMappedAvx2(const ToneMapInputs& in, std::size_t begin, std::size_t end, float* colours);

// The normalised values of pixels [first, first + count) into out, R, G, B per pixel (out may be
// the pixels' own ratios: each pixel's ratios are read before its values are written).
void MapNormalisedPixels(const ToneMapInputs& in, const Normalisation& n, std::size_t first, std::size_t count,
                         float* out);
void MapNormalisedPixelsAvx2(const ToneMapInputs& in, const Normalisation& n, std::size_t first, std::size_t count,
                             float* out);

// The same values as the bytes of a 24-bit picture, B, G, R per pixel into bgr (DisplayBytes.h).
void MapDisplayPixels(const ToneMapInputs& in, const Normalisation& n, std::size_t first, std::size_t count,
                      unsigned char* bgr);
void MapDisplayPixelsAvx2(const ToneMapInputs& in, const Normalisation& n, std::size_t first, std::size_t count,
                          unsigned char* bgr);

// The bytes of MapDisplayPixels from the values C that a storing scan left: pixels
// [first, first + count) of `colours` (the whole plane's buffer, R, G, B per pixel), normalised
// and converted, as B, G, R per pixel into bgr.
void MapStoredDisplayPixels(const float* colours, const Normalisation& n, std::size_t first, std::size_t count,
                            unsigned char* bgr);
void MapStoredDisplayPixelsAvx2(const float* colours, const Normalisation& n, std::size_t first,
                                std::size_t count, unsigned char* bgr);

}  // namespace morvik
