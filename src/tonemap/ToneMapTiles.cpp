// The plain forms of the tile bounds, and what they bound (ToneMapTiles.h).
#include "tonemap/ToneMapTiles.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace morvik {

namespace {

// Sixteen times 2^-24, the relative rounding of one float operation, so a single margin of this
// size holds several roundings of a step.
constexpr double Margin = 0x1p-20;     // of the magnitudes a step's roundings are relative to
constexpr double PowerMargin = 0x1p-14;  // of Y
// A relative margin shrinks to nothing when the magnitudes are 0; this term keeps the interval
// open there.
constexpr double Tiny = 1e-30;         // absolute, for roundings near 0

// A NaN fails the comparison, so NaN is refused along with both infinities.
inline bool Finite(float x) { return std::fabs(x) <= FLT_MAX; }
inline bool Finite(double x) { return std::fabs(x) <= DBL_MAX; }

// Both tests run for each value: the first pixel must replace both infinities of an empty bound,
// and an else would leave high at -infinity. A NaN fails both tests and leaves no trace in the
// bounds, so MeasureTileRow has to check Finite separately.
inline void Widen(float& low, float& high, float x) {
    if (x < low) low = x;
    if (x > high) high = x;
}

inline double Magnitude(double a, double b) { return std::max(std::fabs(a), std::fabs(b)); }

// An interval [low, high] of exact values.
struct TRange {
    double low, high;
    double Magnitude() const { return morvik::Magnitude(low, high); }
    TRange Widened(double by) const { return {low - by, high + by}; }
};

// Either factor may be negative, so the extremes can sit at any pair of ends: [-1, 2] times [3, 4]
// gives -3, -4, 6 and 8, hence [-4, 8].
TRange Product(TRange a, TRange b) {
    const double p[4] = {a.low * b.low, a.low * b.high, a.high * b.low, a.high * b.high};
    return {std::min(std::min(p[0], p[1]), std::min(p[2], p[3])), std::max(std::max(p[0], p[1]), std::max(p[2], p[3]))};
}

// dark v + bright w over v in `v`, w in `w`, with dark, bright >= 0.
TRange Blend(double dark, double bright, TRange v, TRange w) {
    // Low ends pair with low ends only because dark and bright are not negative. v and w are
    // treated as independent although v is 1 - w, which can widen the result but not cut it short.
    const TRange exact{dark * v.low + bright * w.low, dark * v.high + bright * w.high};
    return exact.Widened(Margin * (dark * v.Magnitude() + bright * w.Magnitude()) + Tiny);
}

TRange CompressedLogRange(const TTileBounds& b, double s) {
    // F = L - (L - F), and D is L - F rounded to float: |F| <= |L| + |D| (1 + 2^-23).
    const double a = Magnitude(b.lowL, b.highL), f = a + Magnitude(b.lowD, b.highD) * (1.0 + 0x1p-20);
    const double c = 1.0 - s;
    // A strength above 1 makes c negative, and the ends of L then swap. With s = 1.5 and L in [2,
    // 4], c is -0.5 and the L term runs from -2 (at highL) to -1 (at lowL).
    const TRange exact{(c >= 0 ? c * b.lowL : c * b.highL) + s * b.lowD, (c >= 0 ? c * b.highL : c * b.lowL) + s * b.highD};
    return exact.Widened(Margin * (a + (1.0 + s) * (a + f)) + Tiny);
}

}  // namespace

TTileBounds EmptyTileBounds() {
    const float inf = std::numeric_limits<float>::infinity();
    return {inf, -inf, inf, -inf, inf, -inf, {inf, inf, inf}, {-inf, -inf, -inf}};
}

bool MeasureTileRow(const float* L, const float* F, const float* K, std::size_t width, std::size_t y0,
                    std::size_t y1, TTileBounds* tiles) {
    bool finite = true;
    for (std::size_t y = y0; y < y1; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t p = y * width + x;
            const float* k = K + 3 * p;
            // Only x picks the tile (31 falls in tile 0, 32 in tile 1), so the caller passes the
            // array of a single row of tiles, set to EmptyTileBounds beforehand.
            TTileBounds& b = tiles[x / TileSide];
            const float d = L[p] - F[p], lum = (0.299f * k[0] + 0.587f * k[1]) + 0.114f * k[2];
            finite = finite && Finite(L[p]) && Finite(d) && Finite(lum) && Finite(k[0]) && Finite(k[1]) && Finite(k[2]);
            Widen(b.lowL, b.highL, L[p]);
            Widen(b.lowD, b.highD, d);
            Widen(b.lowLum, b.highLum, lum);
            for (int c = 0; c < 3; ++c) Widen(b.lowK[c], b.highK[c], k[c]);
        }
    return finite;
}

bool TileBoundsApply(const ToneMapInputs& in) {
    const float factors[8] = {in.dark.red,   in.dark.green,   in.dark.blue,   in.dark.saturation,
                              in.bright.red, in.bright.green, in.bright.blue, in.bright.saturation};
    // Written as a negated >= so that a NaN factor is refused too.
    for (const float f : factors)
        if (!(f >= 0.0f) || !Finite(f)) return false;
    return !in.colourCorrect && in.strength >= 0.0f && Finite(in.strength) && in.gamma > 0.0f && Finite(in.gamma);
}

double LowestCompressedLogOf(const TTileBounds& b, float strength) { return CompressedLogRange(b, strength).low; }

bool TileColourBounds(const TTileBounds& b, const ToneMapInputs& in, double& lowest, double& highest) {
    const TRange t = CompressedLogRange(b, in.strength);
    const double minT = in.minT, gamma = in.gamma;
    // The margin can push t.low below minT, the picture's smallest t; clamping it there keeps the
    // lowest exponent from going negative.
    const double eLow = (std::max(t.low, minT) - minT) * gamma, eHigh = (t.high - minT) * gamma;
    if (!(eHigh < 127.0)) return false;
    // The ends move outwards: exponents 0 to 1 give about [0.99994, 2.00012].
    const TRange Y{std::exp2(eLow) * (1.0 - PowerMargin), std::exp2(eHigh) * (1.0 + PowerMargin)};
    TRange K[3];
    double kMax = 0.0;
    for (int c = 0; c < 3; ++c) {
        K[c] = TRange{b.lowK[c], b.highK[c]};
        K[c] = K[c].Widened(Margin * K[c].Magnitude() + Tiny);
        kMax = std::max(kMax, K[c].Magnitude());
    }
    // Ratios this large could make lambda overflow, and an infinite lambda, or a NaN from two
    // infinite products, would not be bounded by the tile's lambda bounds.
    if (!(kMax <= 1e30)) return false;
    TRange C[3];
    if (!in.colourAdjust) {
        for (int c = 0; c < 3; ++c) C[c] = Product(K[c], Y);
    } else {
        // A positive scale keeps low L at low w in the next step; zero, negative and NaN scales
        // are refused.
        if (!(in.invRangeL > 0.0f) || !Finite(in.invRangeL)) return false;
        const double minL = in.minL, inv = in.invRangeL;
        TRange w{(double(b.lowL) - minL) * inv, (double(b.highL) - minL) * inv};
        w = w.Widened(Margin * w.Magnitude() + Tiny);
        // Subtracting from 1 swaps the ends: w in [0.2, 0.5] gives v in [0.5, 0.8].
        const TRange v = TRange{1.0 - w.high, 1.0 - w.low}.Widened(Margin * (1.0 + w.Magnitude()));
        const TRange sat = Blend(in.dark.saturation, in.bright.saturation, v, w);
        // The margin is relative to kMax and not to lambda itself, since ratios of opposite sign
        // can cancel and leave a lambda far smaller than the terms that were rounded.
        const TRange lum = TRange{b.lowLum, b.highLum}.Widened(Margin * kMax + Tiny);
        const float darks[3] = {in.dark.red, in.dark.green, in.dark.blue};
        const float brights[3] = {in.bright.red, in.bright.green, in.bright.blue};
        for (int c = 0; c < 3; ++c) {
            // lambda (1 - sat) + K sat is linear in each of lambda, K and sat: its extremes over
            // the box are at corners.
            TRange h{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
            for (const double l : {lum.low, lum.high})
                for (const double k : {K[c].low, K[c].high})
                    for (const double s : {sat.low, sat.high}) {
                        const double value = l * (1.0 - s) + k * s;
                        h = {std::min(h.low, value), std::max(h.high, value)};
                    }
            h = h.Widened(0x1p-18 * (kMax + K[c].Magnitude()) * (1.0 + sat.Magnitude()) + Tiny);
            C[c] = Product(Y, Product(Blend(darks[c], brights[c], v, w), h));
        }
    }
    // The refusals above return before lowest and highest are written, while the last one returns
    // after, so a caller may use them only when the answer is true.
    lowest = std::numeric_limits<double>::infinity();
    highest = -lowest;
    for (int c = 0; c < 3; ++c) {
        const TRange r = C[c].Widened(0x1p-18 * C[c].Magnitude() + Tiny);
        lowest = std::min(lowest, r.low);
        highest = std::max(highest, r.high);
    }
    return Finite(lowest) && Finite(highest);
}

}  // namespace morvik
