// The fixed-point Lanczos resampler: weight table, tap walk, accumulators, views.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "resample/Resample.h"

namespace morvik {
namespace {

// The fixed seed makes a failure repeatable. hi is excluded and the conversion truncates, so 0 to
// 256 gives bytes over the full 0 to 255.
template <typename T>
void FillRandom(TUniversalBmpBase<T>& plane, std::uint32_t seed, double lo, double hi) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(lo, hi);
    for (int y = 0; y < plane.Height; ++y)
        for (int x = 0; x < plane.Width; ++x)
            for (int c = 0; c < plane.Channels; ++c) plane.Pixel(x, y)[c] = T(dist(rng));
}

// Rows of random values in [lo, hi), src wide, and their row pass to dst.
template <typename T>
struct RandomRows {
    // The pass also leaves its weight table in r, and the tests read the table there after
    // constructing the rows. Another pass with different widths replaces it.
    RandomRows(ResampleBase& r, int src, int dst, int height, int channels, std::uint32_t seed, double lo, double hi) {
        in.Allocate(src, height, channels, 0, 0);
        FillRandom(in, seed, lo, hi);
        out.Allocate(dst, height, channels, 0, 0);
        r.ResampleRows(in, out);
    }
    TUniversalBmpBase<T> in, out;
};

// Goes through Pixel, so planes with different strides can be compared and row padding is ignored.
// Comparing bytes is stricter than == for floats: 0.0 and -0.0 count as different.
template <typename T>
bool SameBytes(const TUniversalBmpBase<T>& a, const TUniversalBmpBase<T>& b) {
    if (a.Width != b.Width || a.Height != b.Height || a.Channels != b.Channels) return false;
    for (int y = 0; y < a.Height; ++y)
        for (int x = 0; x < a.Width; ++x)
            if (std::memcmp(a.Pixel(x, y), b.Pixel(x, y), sizeof(T) * std::size_t(a.Channels)) != 0) return false;
    return true;
}

// Table entries lie 1/16 source pixel apart, so every sixteenth entry belongs to one tap position
// on the pixel grid. One output pixel uses the entries of a single phase, and their sum is its
// gain, with 4096 standing for 1.
int PhaseSum(const ResampleBase& r, int phase) {
    int sum = 0;
    for (int i = phase; i < r.Weights.Width; i += 16) sum += r.Weights.Data[i];
    return sum;
}

TEST(ResampleWeights, TableLengthFollowsTheShrinkFactor) {
    struct Case {
        int src, dst, n;
    };
    // n is 2 * radius * 16 = 64 times the shrink factor, plus one, with the fraction dropped: 4000
    // / 900 = 4.444 gives 284.4 + 1, hence 285, and its centre is entry 142.
    const Case cases[] = {
        {50, 50, 65},       // same size
        {100, 300, 65},     // growing keeps the kernel's natural width
        {1000, 500, 129},   // 64 * 2 + 1
        {300, 100, 193},    // 64 * 3 + 1
        {4000, 900, 285},   // 64 * 4.44 + 1, truncated
        {7, 2, 225},        // 64 * 3.5 + 1
    };
    ResampleLanczos r;
    EXPECT_EQ(r.KernelRadius, 2.0f);
    EXPECT_EQ(r.Weights.Width, 0);
    EXPECT_EQ(r.Weights.Data, nullptr);
    for (const Case& c : cases) {
        r.BuildWeights(c.src, c.dst);
        EXPECT_EQ(r.Weights.Width, c.n) << c.src << " -> " << c.dst;
        EXPECT_EQ(r.Weights.Height, 1);
        EXPECT_EQ(r.CenterTap, c.n / 2);
    }
}

TEST(ResampleWeights, EveryPhaseSumsToOneWithinAFewUnits) {
    struct Case {
        int src, dst, lo, hi;
    };
    // The sums miss 4096 because weights are cut to integers. Cutting is towards zero, so it
    // lowers positive weights but raises negative ones, and the sum can land on either side. Four
    // units off is about a tenth of a percent.
    const Case cases[] = {{4000, 900, 4094, 4100}, {100, 300, 4092, 4100}, {1000, 999, 4092, 4100},
                          {640, 77, 4092, 4100}};
    ResampleLanczos r;
    for (const Case& c : cases) {
        r.BuildWeights(c.src, c.dst);
        for (int p = 0; p < 16; ++p) {
            const int sum = PhaseSum(r, p);
            EXPECT_GE(sum, c.lo) << c.src << " -> " << c.dst << " phase " << p;
            EXPECT_LE(sum, c.hi) << c.src << " -> " << c.dst << " phase " << p;
        }
    }
    // Not shrinking: phase 0 is the identity, 4096 at distance 0 and nothing at +-1 and +-2.
    r.BuildWeights(10, 10);
    EXPECT_EQ(r.Weights.Data[r.CenterTap], 4096);
    // Sixteen entries are one source pixel. The table has 65 entries centred on 32, so the offsets
    // of 32 are its first and last entries.
    for (int d : {-32, -16, 16, 32}) EXPECT_EQ(r.Weights.Data[r.CenterTap + d], 0) << d;
}

TEST(ResampleWeights, LanczosKernel) {
    ResampleLanczos r;
    EXPECT_EQ(r.Kernel(0.0f), 1.0);
    EXPECT_EQ(r.Kernel(2.5f), 0.0);
    EXPECT_EQ(r.Kernel(-2.01f), 0.0);
    // Only near zero, because sin(pi) in double arithmetic is a tiny nonzero number.
    EXPECT_NEAR(r.Kernel(1.0f), 0.0, 1e-15);
    // sinc(0.5) * sinc(0.25): the first factor is sin(pi / 2) / (pi / 2) = 2 / pi, the second is
    // written out.
    EXPECT_NEAR(r.Kernel(0.5f), (2 / 3.141592653589793) * (std::sin(3.141592653589793 / 4) / (3.141592653589793 / 4)),
                1e-15);
    EXPECT_LT(r.Kernel(1.5f), 0.0);  // the negative lobe
    EXPECT_EQ(r.Kernel(0.7f), r.Kernel(-0.7f));
}

TEST(ResampleSameSize, ReturnsBytesAndFloatsUnchangedAndIntsUpToTheRounding) {
    ResampleLanczos r;
    TBytePlane bytes, bytesOut;
    bytes.Allocate(13, 9, 3, 0, 0);
    FillRandom(bytes, 1, 0, 256);
    bytesOut.Allocate(13, 9, 3, 0, 0);
    r.Resample(bytes, bytesOut);
    EXPECT_TRUE(SameBytes(bytes, bytesOut));

    TFloatPlane floats, floatsOut;
    floats.Allocate(13, 9, 3, 0, 0);
    // At equal sizes one tap has weight 4096 and the others 0. Multiplying and dividing by a power
    // of two loses no bits at these magnitudes, so floats can be compared byte for byte.
    FillRandom(floats, 2, -1e6, 1e6);
    floatsOut.Allocate(13, 9, 3, 0, 0);
    r.Resample(floats, floatsOut);
    EXPECT_TRUE(SameBytes(floats, floatsOut));

    // Half is added before the truncating division: a negative v comes back from one pass as
    // v + 1, and Resample makes two passes.
    TIntPlane ints, rowsOut, bothOut;
    ints.Allocate(11, 1, 1, 0, 0);
    // The last value times 4096 is 2^32, so it comes back only if the accumulator is wider than 32
    // bits.
    const int values[11] = {-100000, -5, -2, -1, 0, 1, 2, 5, 255, 100000, 1 << 20};
    std::copy(values, values + 11, ints.Data);
    rowsOut.Allocate(11, 1, 1, 0, 0);
    bothOut.Allocate(11, 1, 1, 0, 0);
    r.ResampleRows(ints, rowsOut);
    r.Resample(ints, bothOut);
    for (int i = 0; i < 11; ++i) {
        // For -5 the pass computes (-20480 + 2048) / 4096 = -4.5, cut to -4. For 5 it is 22528 /
        // 4096 = 5.5, cut to 5. A -1 becomes 0 and then stays 0.
        const int once = values[i] < 0 ? values[i] + 1 : values[i];
        EXPECT_EQ(rowsOut.Data[i], once) << values[i];
        EXPECT_EQ(bothOut.Data[i], once < 0 ? once + 1 : once) << values[i];
    }
}

// Output pixel k is centred on the border between source pixels 2k and 2k + 1, so an impulse in
// either must give the same response. A table index off by one entry would favour one side.
TEST(ResampleRows, HalvingWeighsTheTwoNearestSourcePixelsEqually) {
    ResampleLanczos r;
    const int srcWidth = 40, dstWidth = 20;
    TFloatPlane impulse, out;
    impulse.Allocate(srcWidth, 1, 1, 0, 0);
    out.Allocate(dstWidth, 1, 1, 0, 0);
    // The taps of output k run from source pixel 2k - 3 to 2k + 4. For k from 2 to 17 that is 1 to
    // 38, inside the 40 pixels, so no repeated edge pixel takes part.
    for (int k = 2; k < dstWidth - 2; ++k) {
        float response[2];
        for (int side = 0; side < 2; ++side) {
            // Clearing the whole row removes the previous impulse, so each response belongs to one
            // source pixel.
            std::fill(impulse.Data, impulse.Data + srcWidth, 0.0f);
            impulse.Data[2 * k + side] = 1000.0f;
            r.ResampleRows(impulse, out);
            response[side] = out.Data[k];
        }
        EXPECT_EQ(response[0], response[1]) << "output pixel " << k;
        EXPECT_GT(response[0], 250.0f);
    }
    // Both come from phase 8, from the entries 8 sixteenths either side of the centre, which
    // are that phase's largest.
    int phaseMax = 0;
    for (int i = 8; i < r.Weights.Width; i += 16) phaseMax = std::max(phaseMax, r.Weights.Data[i]);
    EXPECT_EQ(r.Weights.Data[r.CenterTap - 8], phaseMax);
    EXPECT_EQ(r.Weights.Data[r.CenterTap + 8], phaseMax);
}

// A weight table: n entries at 1/16 source pixel, the entry of distance 0 at `center`.
struct Table {
    // Borrowed from a resampler or a vector: the table must not be used after its source is
    // rebuilt or destroyed.
    const int* weights;
    int n, center;
};

Table TableOf(const ResampleBase& r) { return {r.Weights.Data, r.Weights.Width, r.CenterTap}; }

// The row pass straight from its definition: every source position whose table index
// CenterTap + 16 P + 8 - pos falls into the table, in ascending order, edges repeated.
template <typename T, typename Sum>
T ReferenceOutput(const Table& table, const T* row, int srcWidth, int dstWidth, int k) {
    const int n = table.n;
    // Centre of output pixel k in sixteenths of a source pixel, rounded down. For 100 -> 37 and k
    // = 0 it is 800 / 37 = 21. With n = 173 and centre 86, P = 0 gets entry 73, and the taps run
    // from P = -4 (entry 9) to P = 6 (entry 169); the four negative positions read pixel 0.
    const long long pos = (16LL * k + 8) * srcWidth / dstWidth;
    Sum sum{};
    // Deliberately wider than the kernel can reach; the test on t picks the taps, so no start or
    // end position has to be derived here.
    for (long long P = -n; P <= srcWidth + n; ++P) {
        const long long t = table.center + 16 * P + 8 - pos;
        if (t < 0 || t >= n) continue;
        const T v = row[std::clamp<long long>(P, 0, srcWidth - 1)];
        const int w = table.weights[t];
        if constexpr (std::is_same_v<T, float>)
            sum = float(double(sum) + double(w) * double(v));
        else
            sum += Sum(v) * Sum(w);
    }
    if constexpr (std::is_same_v<T, float>) {
        return sum / 4096.0f;
    } else if constexpr (std::is_same_v<T, unsigned char>) {
        // Clamped at 0 before the division and at 255 after it: a sum of -3000 becomes -952 with
        // the half added, and so 0.
        const Sum v = std::max<Sum>(sum + 2048, 0) / 4096;
        return T(std::min<Sum>(v, 255));
    } else {
        // Division truncates towards zero, so adding the half rounds to nearest for positive sums
        // but shifts negative whole values up by one.
        return T((sum + 2048) / 4096);
    }
}

TEST(ResampleRows, TapWalkMatchesTheDefinitionForEveryRatio) {
    ResampleLanczos r;
    for (auto [src, dst] : {std::pair{37, 37}, std::pair{37, 100}, std::pair{100, 37}, std::pair{64, 5},
                            std::pair{9, 1}, std::pair{1, 6}, std::pair{333, 332}}) {
        SCOPED_TRACE(::testing::PrintToString(src) + " -> " + ::testing::PrintToString(dst));
        // Both passes use the same widths, so the table left in r after the second one is valid
        // for checking either. Two rows and two channels also exercise the steps between pixels
        // and rows.
        const RandomRows<int> ints(r, src, dst, 2, 2, 3, -50000, 50000);
        const RandomRows<float> floats(r, src, dst, 2, 2, 4, -1, 1);
        for (int y = 0; y < 2; ++y)
            for (int c = 0; c < 2; ++c) {
                // ReferenceOutput wants one channel in consecutive elements, so each channel of
                // each row is gathered first.
                std::vector<int> intRow(src);
                std::vector<float> floatRow(src);
                for (int x = 0; x < src; ++x) {
                    intRow[x] = ints.in.Pixel(x, y)[c];
                    floatRow[x] = floats.in.Pixel(x, y)[c];
                }
                for (int k = 0; k < dst; ++k) {
                    ASSERT_EQ(ints.out.Pixel(k, y)[c], (ReferenceOutput<int, long long>(TableOf(r), intRow.data(), src, dst, k)))
                        << "k " << k;
                    ASSERT_EQ(floats.out.Pixel(k, y)[c], (ReferenceOutput<float, float>(TableOf(r), floatRow.data(), src, dst, k)))
                        << "k " << k;
                }
            }
    }
}

// The Lanczos window of radius 2, sinc(x) sinc(x / 2), written out again.
double Lanczos2(float x) {
    const double pi = 3.141592653589793, d = x;
    // The value at 0 is given outright, since the quotient would be 0 / 0 there.
    const auto sinc = [pi](double t) { return pi * t == 0.0 ? 1.0 : std::sin(pi * t) / (pi * t); };
    return std::fabs(d) > 2.0 ? 0.0 : sinc(d) * sinc(0.5 * d);
}

// The weight table from its description: n = 2 R 16 src / dst + 1 entries on a shrink (65 on
// no shrink), entry i the kernel at (i - n / 2) R / ((n - 1) / 2), so that the kernel spans
// +-R src / dst source pixels on a shrink; each of the 16 phases then scaled to sum to 4096.
std::vector<int> DescribedWeights(int src, int dst) {
    const double R = 2.0;
    const int n = int((dst < src ? 2.0 * R * 16.0 * double(src) / double(dst) : 2.0 * R * 16.0) + 1.0);
    // For 300 -> 100, n = 193 and both values are 96; entry 128 gets x = 32 * 2 / 96 = 0.667, two
    // source pixels at a shrink of three. They differ when n is even: 64 -> 5 gives n = 820,
    // centre 410, half 409, so entry 0 lies at -2.005, just outside the kernel, and is 0.
    const int center = n / 2, half = (n - 1) / 2;
    std::vector<int> w(std::size_t(n), 0);
    for (int i = 0; i < n; ++i) {
        // x, like the factor below, passes through float on purpose: the table is compared entry
        // by entry, and a different precision could change a truncated weight.
        const float x = half > 0 ? float(double(i - center) * R / double(half)) : 0.0f;
        w[std::size_t(i)] = int(Lanczos2(x) * 4096.0);
    }
    for (int p = 0; p < 16; ++p) {
        std::int32_t sum = 0;
        for (int i = p; i < n; i += 16) sum += w[std::size_t(i)];
        // The phase is summed completely before any of its entries is scaled. A sum that is not
        // positive zeroes the phase instead of dividing by it.
        const float factor = sum > 0 ? 4096.0f / float(sum) : 0.0f;
        // This second truncation means the scaled phase still sums to only about 4096.
        for (int i = p; i < n; i += 16) w[std::size_t(i)] = int(double(w[std::size_t(i)]) * double(factor));
    }
    return w;
}

// Shrinks of several factors (and sizes kept or grown, for contrast), each element type, against
// a resampler built from the description alone: its own table and the tap walk over it.
TEST(ResampleRows, ShrinksMatchAResamplerBuiltFromTheDescription) {
    for (auto [src, dst] : {std::pair{100, 37}, std::pair{64, 5}, std::pair{9, 1}, std::pair{300, 100},
                            std::pair{7, 2}, std::pair{1000, 999}, std::pair{640, 77}, std::pair{40, 40},
                            std::pair{12, 30}}) {
        SCOPED_TRACE(::testing::PrintToString(src) + " -> " + ::testing::PrintToString(dst));
        const std::vector<int> weights = DescribedWeights(src, dst);
        const Table table{weights.data(), int(weights.size()), int(weights.size()) / 2};
        ResampleLanczos r;
        r.BuildWeights(src, dst);
        // Must stop the test on a mismatch, because std::equal below reads as many entries from
        // the resampler as the described table has.
        ASSERT_EQ(r.Weights.Width, table.n);
        EXPECT_EQ(r.CenterTap, table.center);
        EXPECT_TRUE(std::equal(weights.begin(), weights.end(), r.Weights.Data)) << "weight table";

        // ResampleRows sets up the weights for its own widths, but the references below use the
        // described table, so a mistake in the resampler's table cannot cancel itself out. Int
        // sums are 64-bit, while byte sums fit in 32 bits.
        const RandomRows<unsigned char> bytes(r, src, dst, 1, 1, 9, 0, 256);
        const RandomRows<int> ints(r, src, dst, 1, 1, 10, -50000, 50000);
        const RandomRows<float> floats(r, src, dst, 1, 1, 11, -1, 1);
        for (int k = 0; k < dst; ++k) {
            ASSERT_EQ(bytes.out.Data[k],
                      (ReferenceOutput<unsigned char, std::int32_t>(table, bytes.in.Data, src, dst, k)))
                << "k " << k;
            ASSERT_EQ(ints.out.Data[k], (ReferenceOutput<int, long long>(table, ints.in.Data, src, dst, k))) << "k " << k;
            ASSERT_EQ(floats.out.Data[k], (ReferenceOutput<float, float>(table, floats.in.Data, src, dst, k)))
                << "k " << k;
        }
    }
}

TEST(ResampleRows, ShrinkingRemovesDetailFinerThanTheNewPixelSpacing) {
    // Columns alternating between 0 and 1000, a third of the new spacing apart or closer: the
    // stretched kernel averages them out, up to the truncation of its weights; a kernel of its
    // natural width would still see them. (The two output pixels at each end also see the edge.)
    for (auto [src, dst] : {std::pair{400, 100}, std::pair{400, 130}, std::pair{401, 57}}) {
        SCOPED_TRACE(::testing::PrintToString(src) + " -> " + ::testing::PrintToString(dst));
        TFloatPlane stripes, out;
        stripes.Allocate(src, 1, 1, 0, 0);
        // Equal shares of 0 and 1000 average to 500, the value expected once the stripes are gone.
        for (int x = 0; x < src; ++x) stripes.Data[x] = x % 2 == 0 ? 0.0f : 1000.0f;
        out.Allocate(dst, 1, 1, 0, 0);
        ResampleLanczos r;
        r.ResampleRows(stripes, out);
        for (int k = 2; k < dst - 2; ++k) EXPECT_NEAR(out.Data[k], 500.0f, 2.0f) << "k " << k;
    }
}

TEST(Resample, ConstantPlaneStaysConstantUpToTheWeightTruncation) {
    ResampleLanczos r;
    // The shapes are shrinking both ways, growing both ways and changing the height alone.
    for (auto [w, h, dw, dh] : {std::array{20, 15, 7, 4}, std::array{5, 3, 17, 11}, std::array{9, 9, 9, 2}}) {
        TBytePlane bytes, bytesOut;
        bytes.Allocate(w, h, 3, 0, 0);
        std::fill(bytes.Data, bytes.Data + bytes.ElementCount(), 200);
        bytesOut.Allocate(dw, dh, 3, 0, 0);
        r.Resample(bytes, bytesOut);
        // Exact despite the inexact sums, because rounding absorbs them: a phase summing to 4092
        // gives (818400 + 2048) / 4096 = 200.3, and one summing to 4100 gives 200.7; both are cut
        // to 200.
        for (std::size_t i = 0; i < bytesOut.ElementCount(); ++i) ASSERT_EQ(bytesOut.Data[i], 200) << i;

        TFloatPlane floats, floatsOut;
        floats.Allocate(w, h, 1, 0, 0);
        std::fill(floats.Data, floats.Data + floats.ElementCount(), 1000.0f);
        floatsOut.Allocate(dw, dh, 1, 0, 0);
        r.Resample(floats, floatsOut);
        // Floats keep the error of both passes: a gain of 4100 / 4096 applied twice turns 1000
        // into 1001.95, which is still within 2.
        for (std::size_t i = 0; i < floatsOut.ElementCount(); ++i) ASSERT_NEAR(floatsOut.Data[i], 1000.0f, 2.0f) << i;

        TIntPlane ints, intsOut;
        ints.Allocate(w, h, 1, 0, 0);
        std::fill(ints.Data, ints.Data + ints.ElementCount(), 1000);
        intsOut.Allocate(dw, dh, 1, 0, 0);
        r.Resample(ints, intsOut);
        for (std::size_t i = 0; i < intsOut.ElementCount(); ++i) ASSERT_NEAR(intsOut.Data[i], 1000, 2) << i;
    }
}

TEST(Resample, ByteResultsAreClampedWhereTheLobesOvershoot) {
    // A hard 0 / 255 edge: the float result rings beyond the range, the byte result saturates.
    const int w = 24, h = 3, dw = 17, dh = 3;
    TBytePlane bytes, bytesOut;
    TFloatPlane floats, floatsOut;
    bytes.Allocate(w, h, 1, 0, 0);
    floats.Allocate(w, h, 1, 0, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Stripes four pixels wide, identical in the three rows. The height does not change,
            // so the column pass adds nothing and the overshoot comes from the row pass alone.
            const int v = (x / 4) % 2 == 0 ? 0 : 255;
            bytes.Pixel(x, y)[0] = static_cast<unsigned char>(v);
            floats.Pixel(x, y)[0] = float(v);
        }
    bytesOut.Allocate(dw, dh, 1, 0, 0);
    floatsOut.Allocate(dw, dh, 1, 0, 0);
    ResampleLanczos r;
    r.Resample(bytes, bytesOut);
    r.Resample(floats, floatsOut);
    int above = 0, below = 0;
    for (int x = 0; x < dw; ++x) {
        const float f = floatsOut.Pixel(x, 1)[0];
        const int b = bytesOut.Pixel(x, 1)[0];
        // The limits lie one unit beyond 0 and 255, so that saturation is required only where the
        // overshoot is clear.
        if (f > 256.0f) {
            ++above;
            EXPECT_EQ(b, 255) << x;
        } else if (f < -1.0f) {
            ++below;
            EXPECT_EQ(b, 0) << x;
        } else {
            // Covers rounding, at most a half, and slight overshoot: at f = 255.9 the byte is 255,
            // a difference of 0.9.
            EXPECT_NEAR(b, f, 1.5) << x;
        }
    }
    // Without these counts the test would pass even if the picture never overshot and neither
    // clamp was reached.
    EXPECT_GT(above, 0);
    EXPECT_GT(below, 0);
}

TEST(Resample, ColumnsGoThroughTheRowAlgorithm) {
    // Rows that are constant stay exactly constant in bytes, so every column of the result is the
    // one-dimensional resampling of the row values, top to bottom.
    const int w = 6, h = 31, dw = 4, dh = 13;
    TBytePlane src, dst, column, columnOut;
    src.Allocate(w, h, 2, 0, 0);
    // The source's column laid out as a row: its h pixels lie along x, so ResampleRows alone goes
    // from 31 to 13 exactly as the column pass should.
    column.Allocate(h, 1, 2, 0, 0);
    std::mt19937 rng(5);
    for (int y = 0; y < h; ++y)
        for (int c = 0; c < 2; ++c) {
            // One value per row and channel; the two channels differ, so mixing them up would
            // show.
            const auto v = static_cast<unsigned char>(rng() % 256);
            column.Pixel(y, 0)[c] = v;
            for (int x = 0; x < w; ++x) src.Pixel(x, y)[c] = v;
        }
    dst.Allocate(dw, dh, 2, 0, 0);
    columnOut.Allocate(dh, 1, 2, 0, 0);
    ResampleLanczos r;
    r.Resample(src, dst);
    r.ResampleRows(column, columnOut);
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
            for (int c = 0; c < 2; ++c) ASSERT_EQ(dst.Pixel(x, y)[c], columnOut.Pixel(y, 0)[c]) << x << "," << y;
}

TEST(Resample, ViewsWithNegativeStridesGiveTheSameResultAsTheirCopy) {
    TFloatPlane src, turned, copy, fromView, fromCopy;
    src.Allocate(23, 17, 3, 0, 0);
    FillRandom(src, 6, 0, 10);
    // The view is 17 x 23 with a pixel stride of 23 * 12 = 276 bytes and a row stride of -12; its
    // copy has strides 12 and 204. Same pixels, different memory walks.
    turned.ViewRotatedLeft(src);
    copy.CopyFrom(turned);
    fromView.Allocate(9, 14, 3, 0, 0);
    fromCopy.Allocate(9, 14, 3, 0, 0);
    ResampleLanczos r;
    r.Resample(turned, fromView);
    r.Resample(copy, fromCopy);
    EXPECT_TRUE(SameBytes(fromView, fromCopy));
}

TEST(Resample, ChannelOrHeightMismatchLeavesTheDestinationUntouched) {
    ResampleLanczos r;
    TFloatPlane src, dst;
    src.Allocate(10, 8, 3, 0, 0);
    FillRandom(src, 7, 0, 1);
    dst.Allocate(5, 4, 1, 0, 0);
    // -7 cannot come from a source in [0, 1), so a single written element would be noticed. The
    // mismatch is not reported: the call simply returns, and a caller has to check the shapes
    // itself.
    std::fill(dst.Data, dst.Data + dst.ElementCount(), -7.0f);
    r.Resample(src, dst);
    for (std::size_t i = 0; i < dst.ElementCount(); ++i) ASSERT_EQ(dst.Data[i], -7.0f);

    TBytePlane bsrc, bdst;
    bsrc.Allocate(10, 8, 1, 0, 0);
    std::fill(bsrc.Data, bsrc.Data + bsrc.ElementCount(), 9);
    bdst.Allocate(5, 7, 1, 0, 0);  // rows need the source's height
    std::fill(bdst.Data, bdst.Data + bdst.ElementCount(), 1);
    r.ResampleRows(bsrc, bdst);
    for (std::size_t i = 0; i < bdst.ElementCount(); ++i) ASSERT_EQ(bdst.Data[i], 1);
}

TEST(Resample, EmptySourceLeavesTheDestinationUntouched) {
    ResampleLanczos r;
    TFloatPlane src, dst;
    // With no source pixels there is no edge pixel to repeat, so the taps have nothing to read and
    // the pass must stop before them.
    src.Allocate(0, 4, 1, 0, 0);
    dst.Allocate(3, 4, 1, 0, 0);
    std::fill(dst.Data, dst.Data + dst.ElementCount(), 5.0f);
    r.ResampleRows(src, dst);
    for (std::size_t i = 0; i < dst.ElementCount(); ++i) ASSERT_EQ(dst.Data[i], 5.0f);
}

TEST(Resample, OneThreadAndAllThreadsAgreeBitForBit) {
    TFloatPlane src, one, all;
    src.Allocate(1200, 900, 3, 0, 0);
    FillRandom(src, 8, 0, 100);
    one.Allocate(311, 203, 3, 0, 0);
    all.Allocate(311, 203, 3, 0, 0);
    // Saved because the thread count is a setting of the whole program and has to be put back for
    // the tests that follow.
    const int threads = omp_get_max_threads();
    ResampleLanczos r;
    omp_set_num_threads(1);
    r.Resample(src, one);
    // At least four threads are requested even on a smaller machine, so that the work is divided
    // at all.
    omp_set_num_threads(std::max(threads, 4));
    r.Resample(src, all);
    omp_set_num_threads(threads);
    // Float addition depends on its order, so identical bits require that dividing the work leaves
    // the order of taps within an output pixel alone.
    EXPECT_TRUE(SameBytes(one, all));
}

}  // namespace
}  // namespace morvik
