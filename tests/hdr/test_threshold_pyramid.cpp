// The bitmaps of the alignment's pyramids and the counts of its search: the fewer-pass AVX2
// forms against the plain statements, bit for bit, on one thread and on many, over picture sizes
// that leave every kind of row tail and medians at the ends of the grey scale.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "planes/ThreadCount.h"
#include "SampleScene.h"
#include "hdr/MedianThresholdBitmap.h"
#include "hdr/ThresholdPyramid.h"
#include "planes/VectorPaths.h"

namespace morvik {
namespace {

using Pyramids = std::vector<std::vector<TThresholdBitmap>>;

using TThreads = test::TThreadCount;

int ManyThreads() { return std::max(4, omp_get_num_procs()); }

// The pyramids with the AVX2 paths allowed or not, on `threads` threads.
Pyramids PyramidsOf(const std::vector<TUniversalBmpBase<unsigned char>>& pictures, int levels, bool avx2, int threads) {
    TThreads use(threads);
    AllowAvx2(avx2);
    std::vector<const TUniversalBmpBase<unsigned char>*> pointers;
    for (const auto& p : pictures) pointers.push_back(&p);
    Pyramids pyramids = ThresholdPyramids(pointers.data(), int(pointers.size()), levels);
    AllowAvx2(true);
    return pyramids;
}

void ExpectSame(const Pyramids& plain, const Pyramids& fast, const std::string& what) {
    ASSERT_EQ(plain.size(), fast.size()) << what;
    for (std::size_t k = 0; k < plain.size(); ++k) {
        ASSERT_EQ(plain[k].size(), fast[k].size()) << what;
        for (std::size_t level = 0; level < plain[k].size(); ++level) {
            const TThresholdBitmap &a = plain[k][level], &b = fast[k][level];
            const std::string where = what + ", picture " + std::to_string(k) + ", level " + std::to_string(level);
            EXPECT_EQ(a.Width, b.Width) << where;
            EXPECT_EQ(a.Height, b.Height) << where;
            EXPECT_EQ(a.Words, b.Words) << where;
            EXPECT_EQ(a.Median, b.Median) << where;
            EXPECT_EQ(a.TrustedCount, b.TrustedCount) << where;
            EXPECT_TRUE(a.AboveBits == b.AboveBits) << where;
            EXPECT_TRUE(a.TrustedBits == b.TrustedBits) << where;
        }
    }
}

// Three frames of the sample scene (R, G, B as the decoder leaves them), or noise: grey levels
// drawn from [low, high] (a median at either end of the scale leaves nothing beyond the exclusion
// on that side).
struct TPyramidCase {
    const char* Name;
    int Width, Height, Levels;
    int Low, High;  // noise levels; 0, 0 for the sample scene
};

std::vector<TUniversalBmpBase<unsigned char>> Pictures(const TPyramidCase& c) {
    std::vector<TUniversalBmpBase<unsigned char>> pictures(SampleExposureCount);
    if (c.Low == 0 && c.High == 0) {
        TBitmap24 bitmaps[SampleExposureCount];
        RenderSampleBracket(c.Width, c.Height, bitmaps, {{5.0, -3.0, 0.0}, {0.0, 0.0, 0.0}, {-4.0, 6.0, 0.0}});
        for (int k = 0; k < SampleExposureCount; ++k) {
            pictures[std::size_t(k)].Allocate(c.Width, c.Height, 3, 0, 0);
            for (int y = 0; y < c.Height; ++y)
                for (int x = 0; x < c.Width; ++x)
                    for (int ch = 0; ch < 3; ++ch)
                        pictures[std::size_t(k)].Pixel(x, y)[ch] = bitmaps[k].ScanLine(y)[3 * x + 2 - ch];
        }
        return pictures;
    }
    std::mt19937 random(std::uint32_t(c.Width * 7919 + c.Height));
    std::uniform_int_distribution<int> level(c.Low, c.High);
    for (auto& p : pictures) {
        p.Allocate(c.Width, c.Height, 3, 0, 0);
        for (std::size_t i = 0; i < p.ByteCount(); ++i) p.Data[i] = (unsigned char)level(random);
    }
    return pictures;
}

class FewerPassPyramids : public ::testing::TestWithParam<TPyramidCase> {};

TEST_P(FewerPassPyramids, GiveThePlainBitmapsOnOneThreadAndMany) {
    if (!testing::ProcessorHasAvx2()) GTEST_SKIP() << "this processor has no AVX2: only the plain paths run";
    const TPyramidCase& c = GetParam();
    const auto pictures = Pictures(c);
    const Pyramids plain = PyramidsOf(pictures, c.Levels, false, 1);
    ASSERT_EQ(plain.size(), 3u);
    ASSERT_EQ(plain[0].size(), std::size_t(c.Levels));
    ExpectSame(plain, PyramidsOf(pictures, c.Levels, false, ManyThreads()), "plain, many threads");
    ExpectSame(plain, PyramidsOf(pictures, c.Levels, true, 1), "AVX2, one thread");
    ExpectSame(plain, PyramidsOf(pictures, c.Levels, true, ManyThreads()), "AVX2, many threads");
}

// The grey planes handed on beside the bitmaps are GreyOf and HalfSize level by level, on either
// path and any number of threads: as many levels as asked for up to the pyramid's, from the first
// pass and beyond it; and the bitmaps stay those made without them.
TEST_P(FewerPassPyramids, HandOnTheGreyPlanes) {
    const TPyramidCase& c = GetParam();
    const auto pictures = Pictures(c);
    std::vector<const TUniversalBmpBase<unsigned char>*> pointers;
    for (const auto& p : pictures) pointers.push_back(&p);
    const Pyramids plain = PyramidsOf(pictures, c.Levels, false, 1);
    for (const bool avx2 : {false, true}) {
        if (avx2 && !testing::ProcessorHasAvx2()) continue;
        for (const int threads : {1, ManyThreads()})
            for (const int asked : {1, c.Levels - 1, c.Levels, c.Levels + 2}) {
                const std::string what = std::string(avx2 ? "AVX2" : "plain") + ", " + std::to_string(threads) +
                                         " threads, " + std::to_string(asked) + " levels asked";
                std::vector<std::vector<TGreyPlane>> greys;
                Pyramids pyramids;
                {
                    TThreads use(threads);
                    AllowAvx2(avx2);
                    pyramids = ThresholdPyramids(pointers.data(), int(pointers.size()), c.Levels, asked, &greys);
                    AllowAvx2(true);
                }
                ExpectSame(plain, pyramids, what);
                ASSERT_EQ(greys.size(), pictures.size()) << what;
                for (std::size_t k = 0; k < pictures.size(); ++k) {
                    ASSERT_EQ(int(greys[k].size()), std::max(0, std::min(asked, c.Levels))) << what;
                    TGreyPlane expected = GreyOf(pictures[k]);
                    for (std::size_t level = 0; level < greys[k].size(); ++level) {
                        if (level > 0) expected = HalfSize(expected);
                        EXPECT_EQ(greys[k][level].Width, expected.Width) << what << ", level " << level;
                        EXPECT_EQ(greys[k][level].Height, expected.Height) << what << ", level " << level;
                        EXPECT_TRUE(greys[k][level].Values == expected.Values) << what << ", level " << level;
                    }
                }
            }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FewerPassPyramids,
    ::testing::Values(TPyramidCase{"SceneWholeWords", 512, 384, 7, 0, 0},
                      TPyramidCase{"SceneOddTails", 997, 531, 7, 0, 0},     // no side a multiple of 2, 32 or 64
                      TPyramidCase{"SceneRowsOfFour", 333, 258, 5, 0, 0},   // height 2 mod 4: a half row without a quarter
                      TPyramidCase{"SceneFewLevels", 70, 45, 2, 0, 0},       // no quarter made in the first pass
                      TPyramidCase{"SceneOneLevel", 40, 7, 1, 0, 0},
                      TPyramidCase{"NoiseMidGrey", 301, 203, 4, 90, 160},
                      TPyramidCase{"NoiseNearBlack", 259, 130, 3, 0, 6},     // median 3: nothing below it trusted
                      TPyramidCase{"NoiseNearWhite", 259, 131, 3, 249, 255}),  // median 252: nothing above it
    [](const ::testing::TestParamInfo<TPyramidCase>& info) { return std::string(info.param.Name); });

// The pixels of a picture that are not three bytes apart take the plain statements, with the same
// bitmaps.
TEST(FewerPassPyramids, PicturesWithPaddedPixelsTakeThePlainStatements) {
    const auto compact = Pictures(TPyramidCase{"", 130, 90, 3, 0, 0});
    std::vector<TUniversalBmpBase<unsigned char>> padded(compact.size());
    for (std::size_t k = 0; k < compact.size(); ++k) {
        padded[k].Allocate(130, 90, 3, 4, 0);
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 130; ++x)
                for (int ch = 0; ch < 3; ++ch) padded[k].Pixel(x, y)[ch] = compact[k].Pixel(x, y)[ch];
    }
    ExpectSame(PyramidsOf(compact, 3, false, 1), PyramidsOf(padded, 3, true, ManyThreads()), "padded pixels");
}

// The search's counts with the AVX2 words and without, against ShiftedDifferences one shift at a
// time: shifts across word boundaries (multiples of 64 and one either side), beyond the row both
// ways, and in rows beyond the picture.
class NeighbourhoodCounts : public testing::BothPaths {};

TEST_P(NeighbourhoodCounts, AreTheCountsOfEachShift) {
    const auto pictures = Pictures(TPyramidCase{"", 700, 150, 1, 0, 0});
    const TThresholdBitmap a = MedianThresholdBitmap(GreyOf(pictures[1]));
    const TThresholdBitmap b = MedianThresholdBitmap(GreyOf(pictures[0]));
    const TThresholdBitmap c = MedianThresholdBitmap(GreyOf(pictures[2]));
    const TThresholdBitmap* frames[2] = {&b, &c};
    const int centres[][2] = {{0, 0}, {5, -3}, {64, 1}, {-64, -1}, {127, 20}, {-129, 149}, {-699, 0}, {700, -150}, {321, 77}};
    for (const auto& centre : centres) {
        const int dx[2] = {centre[0], -centre[0]}, dy[2] = {centre[1], -centre[1]};
        std::int64_t expected[18];
        {
            TThreads one(1);
            for (int f = 0; f < 2; ++f)
                for (int i = 0; i < 9; ++i)
                    expected[9 * f + i] = ShiftedDifferences(a, *frames[f], dx[f] + i % 3 - 1, dy[f] + i / 3 - 1);
        }
        for (const int threads : {1, ManyThreads()}) {
            TThreads use(threads);
            std::int64_t counts[18];
            NeighbourhoodDifferences(a, frames, dx, dy, 2, counts);
            for (int i = 0; i < 18; ++i)
                ASSERT_EQ(counts[i], expected[i]) << "frame " << i / 9 << ", centre " << dx[i / 9] << ", " << dy[i / 9]
                                                  << ", shift " << i % 9 << ", " << threads << " threads";
        }
    }
    EXPECT_GT(ShiftedDifferences(a, b, 5, -3), 0);
}

MORVIK_ON_BOTH_PATHS(NeighbourhoodCounts);

}  // namespace
}  // namespace morvik
