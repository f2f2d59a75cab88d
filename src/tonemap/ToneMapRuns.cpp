// The plain forms of the tone mapper's runs: the steps of ToneMapPixel.h, pixel by pixel.
#include "tonemap/ToneMapRuns.h"

#include <limits>

#include "tonemap/DisplayBytes.h"

namespace morvik {

LogExtremes ScanLogExtremes(const float* L, const float* F, float strength, std::size_t begin, std::size_t end) {
    LogExtremes ex{CompressedLog(L[begin], F[begin], strength), L[begin], L[begin]};
    for (std::size_t p = begin; p < end; ++p) {
        KeepLower(ex.minT, CompressedLog(L[p], F[p], strength));
        KeepLower(ex.minL, L[p]);
        KeepHigher(ex.maxL, L[p]);
    }
    return ex;
}

namespace {

// The second scan carried on over the colour C of one pixel.
void KeepExtremesOf(Extremes& ex, const Rgb& C, bool colourAdjust) {
    if (colourAdjust) {
        KeepLower(ex.lowest, C.r);
        KeepLower(ex.lowest, C.g);
        KeepLower(ex.lowest, C.b);
    }
    KeepHigher(ex.highest, C.r);
    KeepHigher(ex.highest, C.g);
    KeepHigher(ex.highest, C.b);
}

}  // namespace

Extremes ScanToneMappedExtremes(const ToneMapInputs& in, std::size_t begin, std::size_t end) {
    Extremes ex{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    for (std::size_t p = begin; p < end; ++p) KeepExtremesOf(ex, ToneMappedColour(in, p), in.colourAdjust);
    return ex;
}

Extremes ScanStoringToneMapped(const ToneMapInputs& inputs, std::size_t begin, std::size_t end, float* colours) {
    const ToneMapInputs in = inputs;  // a copy, so that no store into colours can change what it holds
    Extremes ex{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    for (std::size_t p = begin; p < end; ++p) {
        const Rgb C = ToneMappedColour(in, p);
        KeepExtremesOf(ex, C, in.colourAdjust);
        colours[3 * p] = C.r;
        colours[3 * p + 1] = C.g;
        colours[3 * p + 2] = C.b;
    }
    return ex;
}

void MapNormalisedPixels(const ToneMapInputs& inputs, const Normalisation& normalisation, std::size_t first,
                         std::size_t count, float* out) {
    const ToneMapInputs in = inputs;  // copies, so that no store into out can change what they hold
    const Normalisation n = normalisation;
    for (std::size_t i = 0; i < count; ++i) {
        const Rgb C = ToneMappedColour(in, first + i);
        out[3 * i] = Normalised(C.r, n);
        out[3 * i + 1] = Normalised(C.g, n);
        out[3 * i + 2] = Normalised(C.b, n);
    }
}

void MapDisplayPixels(const ToneMapInputs& inputs, const Normalisation& normalisation, std::size_t first,
                      std::size_t count, unsigned char* bgr) {
    const ToneMapInputs in = inputs;  // copies, so that no store into bgr can change what they hold
    const Normalisation n = normalisation;
    for (std::size_t i = 0; i < count; ++i) {
        const Rgb C = ToneMappedColour(in, first + i);
        bgr[3 * i] = DisplayByte(Normalised(C.b, n));
        bgr[3 * i + 1] = DisplayByte(Normalised(C.g, n));
        bgr[3 * i + 2] = DisplayByte(Normalised(C.r, n));
    }
}

void MapStoredDisplayPixels(const float* colours, const Normalisation& normalisation, std::size_t first,
                            std::size_t count, unsigned char* bgr) {
    const Normalisation n = normalisation;  // a copy, so that no store into bgr can change it
    const float* C = colours + 3 * first;
    for (std::size_t i = 0; i < count; ++i) {
        bgr[3 * i] = DisplayByte(Normalised(C[3 * i + 2], n));
        bgr[3 * i + 1] = DisplayByte(Normalised(C[3 * i + 1], n));
        bgr[3 * i + 2] = DisplayByte(Normalised(C[3 * i], n));
    }
}

}  // namespace morvik
