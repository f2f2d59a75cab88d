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

Extremes ScanToneMappedExtremes(const ToneMapInputs& in, std::size_t begin, std::size_t end) {
    Extremes ex{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    for (std::size_t p = begin; p < end; ++p) {
        const Rgb C = ToneMappedColour(in, p);
        if (in.colourAdjust) {
            KeepLower(ex.lowest, C.r);
            KeepLower(ex.lowest, C.g);
            KeepLower(ex.lowest, C.b);
        }
        KeepHigher(ex.highest, C.r);
        KeepHigher(ex.highest, C.g);
        KeepHigher(ex.highest, C.b);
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

}  // namespace morvik
