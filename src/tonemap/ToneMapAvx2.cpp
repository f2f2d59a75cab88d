// The AVX2 forms of the tone mapper's runs (ToneMapRuns.h). Compiled with -mavx2 (see
// CMakeLists.txt); called only where UseAvx2() holds.
//
// A run is cut into blocks of BlockPixels, whose values stay in L1 between the sub-loops. Each
// step of ToneMapPixel.h runs as a loop over a block's separate channel arrays, which the compiler
// turns into vector code of four doubles; Pow2 and the extremes use intrinsics. Only the width
// differs from the plain forms: the steps are the same functions, additions, multiplications and
// float/double conversions round exactly as their scalar forms, and no multiply-add is fused
// (contraction is off, and AVX2 alone has no fused multiply-add).
// (24 MP on one thread of an AMD EPYC, BM_ToneMap/threads:1 of
// `build/bench/bench_tonemap --plain`: about 1040 ms on the plain path, 370 to 400 ms on this one,
// and about 600 ms with this file compiled without -mavx2, two doubles per register.)
#include <cstddef>
#include <limits>

#include "tonemap/DisplayBytes.h"
#include "tonemap/ExtremesAvx2.h"
#include "tonemap/Pow2BlockAvx2.h"
#include "tonemap/ToneMapRuns.h"

namespace morvik {

namespace {

constexpr std::size_t BlockPixels = 256;

inline std::size_t BlockLength(std::size_t done, std::size_t count) {
    return count - done < BlockPixels ? count - done : BlockPixels;
}

// KeepLowerOf (KeepHigherOf) from the vector extreme where it decides.
inline void KeepLowerOfBlock(float& extreme, const float* v, std::size_t n) {
    if (float lowest; LowestOfAvx2(v, n, lowest))
        KeepLower(extreme, lowest);
    else
        KeepLowerOf(extreme, v, n);
}

inline void KeepHigherOfBlock(float& extreme, const float* v, std::size_t n) {
    if (float highest; HighestOfAvx2(v, n, highest))
        KeepHigher(extreme, highest);
    else
        KeepHigherOf(extreme, v, n);
}

// C of the m pixels from `first` on, into R, G and B: the steps of ToneMappedColour, each over
// the whole block. `in` is a copy, so that no store into the channels can change what it holds.
template <bool ColourCorrect, bool ColourAdjust>
void MapBlock(const ToneMapInputs in, std::size_t first, std::size_t m, float* R, float* G, float* B) {
    alignas(64) float Y[BlockPixels];  // e, then 2^e in place
    const float* L = in.log + first;
    const float* F = in.filtered + first;
    const float* K = in.ratios + 3 * first;
    for (std::size_t j = 0; j < m; ++j) Y[j] = ToneExponent(CompressedLog(L[j], F[j], in.strength), in.minT, in.gamma);
    Pow2BlockAvx2(Y, m);
    if constexpr (ColourCorrect) {
        const float s = in.saturationExponent;
        for (std::size_t j = 0; j < m; ++j) {
            R[j] = MantiukColour(K[3 * j], s, Y[j]);
            G[j] = MantiukColour(K[3 * j + 1], s, Y[j]);
            B[j] = MantiukColour(K[3 * j + 2], s, Y[j]);
        }
    } else {
        for (std::size_t j = 0; j < m; ++j) {
            R[j] = RestoredColour(K[3 * j], Y[j]);
            G[j] = RestoredColour(K[3 * j + 1], Y[j]);
            B[j] = RestoredColour(K[3 * j + 2], Y[j]);
        }
    }
    if constexpr (ColourAdjust) {
        for (std::size_t j = 0; j < m; ++j) {
            const Rgb C = DarkBrightBlend({R[j], G[j], B[j]}, L[j], in);
            R[j] = C.r;
            G[j] = C.g;
            B[j] = C.b;
        }
    }
}

template <bool ColourCorrect, bool ColourAdjust>
Extremes ScanBlocks(const ToneMapInputs& in, std::size_t begin, std::size_t end) {
    Extremes ex{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    alignas(64) float R[BlockPixels], G[BlockPixels], B[BlockPixels], rgb[3 * BlockPixels];
    for (std::size_t block = begin; block < end; block += BlockPixels) {
        const std::size_t m = BlockLength(block, end);
        MapBlock<ColourCorrect, ColourAdjust>(in, block, m, R, G, B);
        // The extremes of the block's values from those of the three channels where they decide
        // them whatever the order; otherwise the scan carried on over them in storage order.
        if (Extremes channels; ChannelExtremesAvx2(R, G, B, m, ColourAdjust, channels)) {
            if constexpr (ColourAdjust) KeepLower(ex.lowest, channels.lowest);
            KeepHigher(ex.highest, channels.highest);
            continue;
        }
        for (std::size_t j = 0; j < m; ++j) {
            rgb[3 * j] = R[j];
            rgb[3 * j + 1] = G[j];
            rgb[3 * j + 2] = B[j];
        }
        if constexpr (ColourAdjust) KeepLowerOfBlock(ex.lowest, rgb, 3 * m);
        KeepHigherOfBlock(ex.highest, rgb, 3 * m);
    }
    return ex;
}

template <bool ColourCorrect, bool ColourAdjust>
void MapNormalisedBlocks(const ToneMapInputs& in, const Normalisation n, std::size_t first, std::size_t count,
                         float* out) {
    alignas(64) float R[BlockPixels], G[BlockPixels], B[BlockPixels];
    for (std::size_t done = 0; done < count; done += BlockPixels) {
        const std::size_t m = BlockLength(done, count);
        MapBlock<ColourCorrect, ColourAdjust>(in, first + done, m, R, G, B);
        float* o = out + 3 * done;
        for (std::size_t j = 0; j < m; ++j) {
            o[3 * j] = Normalised(R[j], n);
            o[3 * j + 1] = Normalised(G[j], n);
            o[3 * j + 2] = Normalised(B[j], n);
        }
    }
}

// Each channel is normalised and converted on its own array, and only the bytes are put in B, G,
// R order.
template <bool ColourCorrect, bool ColourAdjust>
void MapDisplayBlocks(const ToneMapInputs& in, const Normalisation n, std::size_t first, std::size_t count,
                      unsigned char* bgr) {
    alignas(64) float R[BlockPixels], G[BlockPixels], B[BlockPixels];
    alignas(64) unsigned char bytes[3][BlockPixels];
    for (std::size_t done = 0; done < count; done += BlockPixels) {
        const std::size_t m = BlockLength(done, count);
        MapBlock<ColourCorrect, ColourAdjust>(in, first + done, m, R, G, B);
        const float* channels[3] = {R, G, B};
        for (int c = 0; c < 3; ++c) {
            const float* v = channels[c];
            unsigned char* b = bytes[c];
            for (std::size_t j = 0; j < m; ++j) b[j] = TruncateBitsToByte(Normalised(v[j], n));
        }
        unsigned char* o = bgr + 3 * done;
        for (std::size_t j = 0; j < m; ++j) {
            o[3 * j] = bytes[2][j];
            o[3 * j + 1] = bytes[1][j];
            o[3 * j + 2] = bytes[0][j];
        }
    }
}

// Runs fn.operator()<ColourCorrect, ColourAdjust>() with the two switches of `in` as constants,
// so that each variant of the block loops is compiled without the tests it does not need.
template <typename Fn>
void ForVariant(const ToneMapInputs& in, Fn&& fn) {
    if (in.colourCorrect) {
        if (in.colourAdjust)
            fn.template operator()<true, true>();
        else
            fn.template operator()<true, false>();
    } else {
        if (in.colourAdjust)
            fn.template operator()<false, true>();
        else
            fn.template operator()<false, false>();
    }
}

}  // namespace

LogExtremes ScanLogExtremesAvx2(const float* L, const float* F, float strength, std::size_t begin, std::size_t end) {
    LogExtremes ex{CompressedLog(L[begin], F[begin], strength), L[begin], L[begin]};
    alignas(64) float t[BlockPixels];
    for (std::size_t block = begin; block < end; block += BlockPixels) {
        const std::size_t m = BlockLength(block, end);
        for (std::size_t j = 0; j < m; ++j) t[j] = CompressedLog(L[block + j], F[block + j], strength);
        KeepLowerOfBlock(ex.minT, t, m);
        KeepLowerOfBlock(ex.minL, L + block, m);
        KeepHigherOfBlock(ex.maxL, L + block, m);
    }
    return ex;
}

Extremes ScanToneMappedExtremesAvx2(const ToneMapInputs& in, std::size_t begin, std::size_t end) {
    Extremes ex{};
    ForVariant(in, [&]<bool ColourCorrect, bool ColourAdjust>() {
        ex = ScanBlocks<ColourCorrect, ColourAdjust>(in, begin, end);
    });
    return ex;
}

void MapNormalisedPixelsAvx2(const ToneMapInputs& in, const Normalisation& n, std::size_t first, std::size_t count,
                             float* out) {
    ForVariant(in, [&]<bool ColourCorrect, bool ColourAdjust>() {
        MapNormalisedBlocks<ColourCorrect, ColourAdjust>(in, n, first, count, out);
    });
}

void MapDisplayPixelsAvx2(const ToneMapInputs& in, const Normalisation& n, std::size_t first, std::size_t count,
                          unsigned char* bgr) {
    ForVariant(in, [&]<bool ColourCorrect, bool ColourAdjust>() {
        MapDisplayBlocks<ColourCorrect, ColourAdjust>(in, n, first, count, bgr);
    });
}

}  // namespace morvik
