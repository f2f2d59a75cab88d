// The fixed-point Lanczos resampler: weight table, tap walk, accumulators, views.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "resample/Resample.h"

namespace morvik {
namespace {

template <typename T>
void FillRandom(TUniversalBmpBase<T>& plane, std::uint32_t seed, double lo, double hi) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(lo, hi);
    for (int y = 0; y < plane.Height; ++y)
        for (int x = 0; x < plane.Width; ++x)
            for (int c = 0; c < plane.Channels; ++c) plane.Pixel(x, y)[c] = T(dist(rng));
}

template <typename T>
bool SameBytes(const TUniversalBmpBase<T>& a, const TUniversalBmpBase<T>& b) {
    if (a.Width != b.Width || a.Height != b.Height || a.Channels != b.Channels) return false;
    for (int y = 0; y < a.Height; ++y)
        for (int x = 0; x < a.Width; ++x)
            if (std::memcmp(a.Pixel(x, y), b.Pixel(x, y), sizeof(T) * std::size_t(a.Channels)) != 0) return false;
    return true;
}

int PhaseSum(const ResampleBase& r, int phase) {
    int sum = 0;
    for (int i = phase; i < r.Weights.Width; i += 16) sum += r.Weights.Data[i];
    return sum;
}

TEST(ResampleWeights, TableLengthFollowsTheShrinkFactor) {
    struct Case {
        int src, dst, n;
    };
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
    for (int d : {-32, -16, 16, 32}) EXPECT_EQ(r.Weights.Data[r.CenterTap + d], 0) << d;
}

TEST(ResampleWeights, LanczosKernel) {
    ResampleLanczos r;
    EXPECT_EQ(r.Kernel(0.0f), 1.0);
    EXPECT_EQ(r.Kernel(2.5f), 0.0);
    EXPECT_EQ(r.Kernel(-2.01f), 0.0);
    EXPECT_NEAR(r.Kernel(1.0f), 0.0, 1e-15);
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
    FillRandom(floats, 2, -1e6, 1e6);
    floatsOut.Allocate(13, 9, 3, 0, 0);
    r.Resample(floats, floatsOut);
    EXPECT_TRUE(SameBytes(floats, floatsOut));

    // Half is added before the truncating division: a negative v comes back from one pass as
    // v + 1, and Resample makes two passes.
    TIntPlane ints, rowsOut, bothOut;
    ints.Allocate(11, 1, 1, 0, 0);
    const int values[11] = {-100000, -5, -2, -1, 0, 1, 2, 5, 255, 100000, 1 << 20};
    std::copy(values, values + 11, ints.Data);
    rowsOut.Allocate(11, 1, 1, 0, 0);
    bothOut.Allocate(11, 1, 1, 0, 0);
    r.ResampleRows(ints, rowsOut);
    r.Resample(ints, bothOut);
    for (int i = 0; i < 11; ++i) {
        const int once = values[i] < 0 ? values[i] + 1 : values[i];
        EXPECT_EQ(rowsOut.Data[i], once) << values[i];
        EXPECT_EQ(bothOut.Data[i], once < 0 ? once + 1 : once) << values[i];
    }
}

TEST(ResampleRows, HalvingWeighsTheTwoNearestSourcePixelsEqually) {
    ResampleLanczos r;
    const int srcWidth = 40, dstWidth = 20;
    TFloatPlane impulse, out;
    impulse.Allocate(srcWidth, 1, 1, 0, 0);
    out.Allocate(dstWidth, 1, 1, 0, 0);
    for (int k = 2; k < dstWidth - 2; ++k) {
        float response[2];
        for (int side = 0; side < 2; ++side) {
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

// The row pass straight from its definition: every source position whose table index
// CenterTap + 16 P + 8 - pos falls into the table, in ascending order, edges repeated.
template <typename T, typename Sum>
T ReferenceOutput(const ResampleBase& r, const T* row, int srcWidth, int dstWidth, int k) {
    const int n = r.Weights.Width;
    const long long pos = (16LL * k + 8) * srcWidth / dstWidth;
    Sum sum{};
    for (long long P = -n; P <= srcWidth + n; ++P) {
        const long long t = r.CenterTap + 16 * P + 8 - pos;
        if (t < 0 || t >= n) continue;
        const T v = row[std::clamp<long long>(P, 0, srcWidth - 1)];
        const int w = r.Weights.Data[t];
        if constexpr (std::is_same_v<T, float>)
            sum = float(double(sum) + double(w) * double(v));
        else
            sum += Sum(v) * Sum(w);
    }
    if constexpr (std::is_same_v<T, float>)
        return sum / 4096.0f;
    else
        return T((sum + 2048) / 4096);
}

TEST(ResampleRows, TapWalkMatchesTheDefinitionForEveryRatio) {
    ResampleLanczos r;
    for (auto [src, dst] : {std::pair{37, 37}, std::pair{37, 100}, std::pair{100, 37}, std::pair{64, 5},
                            std::pair{9, 1}, std::pair{1, 6}, std::pair{333, 332}}) {
        SCOPED_TRACE(::testing::PrintToString(src) + " -> " + ::testing::PrintToString(dst));
        TIntPlane ints, intsOut;
        ints.Allocate(src, 2, 2, 0, 0);
        FillRandom(ints, 3, -50000, 50000);
        intsOut.Allocate(dst, 2, 2, 0, 0);
        r.ResampleRows(ints, intsOut);
        TFloatPlane floats, floatsOut;
        floats.Allocate(src, 2, 2, 0, 0);
        FillRandom(floats, 4, -1, 1);
        floatsOut.Allocate(dst, 2, 2, 0, 0);
        r.ResampleRows(floats, floatsOut);
        for (int y = 0; y < 2; ++y)
            for (int c = 0; c < 2; ++c) {
                std::vector<int> intRow(src);
                std::vector<float> floatRow(src);
                for (int x = 0; x < src; ++x) {
                    intRow[x] = ints.Pixel(x, y)[c];
                    floatRow[x] = floats.Pixel(x, y)[c];
                }
                for (int k = 0; k < dst; ++k) {
                    ASSERT_EQ(intsOut.Pixel(k, y)[c], (ReferenceOutput<int, long long>(r, intRow.data(), src, dst, k)))
                        << "k " << k;
                    ASSERT_EQ(floatsOut.Pixel(k, y)[c], (ReferenceOutput<float, float>(r, floatRow.data(), src, dst, k)))
                        << "k " << k;
                }
            }
    }
}

TEST(Resample, ConstantPlaneStaysConstantUpToTheWeightTruncation) {
    ResampleLanczos r;
    for (auto [w, h, dw, dh] : {std::array{20, 15, 7, 4}, std::array{5, 3, 17, 11}, std::array{9, 9, 9, 2}}) {
        TBytePlane bytes, bytesOut;
        bytes.Allocate(w, h, 3, 0, 0);
        std::fill(bytes.Data, bytes.Data + bytes.ElementCount(), 200);
        bytesOut.Allocate(dw, dh, 3, 0, 0);
        r.Resample(bytes, bytesOut);
        for (std::size_t i = 0; i < bytesOut.ElementCount(); ++i) ASSERT_EQ(bytesOut.Data[i], 200) << i;

        TFloatPlane floats, floatsOut;
        floats.Allocate(w, h, 1, 0, 0);
        std::fill(floats.Data, floats.Data + floats.ElementCount(), 1000.0f);
        floatsOut.Allocate(dw, dh, 1, 0, 0);
        r.Resample(floats, floatsOut);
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
        if (f > 256.0f) {
            ++above;
            EXPECT_EQ(b, 255) << x;
        } else if (f < -1.0f) {
            ++below;
            EXPECT_EQ(b, 0) << x;
        } else {
            EXPECT_NEAR(b, f, 1.5) << x;
        }
    }
    EXPECT_GT(above, 0);
    EXPECT_GT(below, 0);
}

TEST(Resample, ColumnsGoThroughTheRowAlgorithm) {
    // Rows that are constant stay exactly constant in bytes, so every column of the result is the
    // one-dimensional resampling of the row values, top to bottom.
    const int w = 6, h = 31, dw = 4, dh = 13;
    TBytePlane src, dst, column, columnOut;
    src.Allocate(w, h, 2, 0, 0);
    column.Allocate(h, 1, 2, 0, 0);
    std::mt19937 rng(5);
    for (int y = 0; y < h; ++y)
        for (int c = 0; c < 2; ++c) {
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
    const int threads = omp_get_max_threads();
    ResampleLanczos r;
    omp_set_num_threads(1);
    r.Resample(src, one);
    omp_set_num_threads(std::max(threads, 4));
    r.Resample(src, all);
    omp_set_num_threads(threads);
    EXPECT_TRUE(SameBytes(one, all));
}

}  // namespace
}  // namespace morvik
