// Refining the alignment of generated brackets whose placements are known: sub-pixel shifts and
// turns recovered, the frames resampled once into the covered area, the merge of a moved bracket
// against the still one, and shifts the search cannot have found.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "JpegFixtures.h"
#include "SampleScene.h"
#include "hdr/AlignExposures.h"
#include "hdr/BilinearFrame.h"
#include "hdr/MergeExposures.h"
#include "hdr/TileShifts.h"
#include "hdr/TransformFit.h"
#include "hdr/TransformedCover.h"
#include "planes/VectorPaths.h"

namespace morvik {
namespace {

using test::TTempDir;

// The middle exposure (the reference) stays put, so each other frame's transform is its placement.
struct TPlacementCase {
    const char* Name;
    TFramePlacement Dark, Bright;
};

std::ostream& operator<<(std::ostream& out, const TPlacementCase& c) { return out << c.Name; }

class RefinesPlacements : public ::testing::TestWithParam<TPlacementCase> {};

TEST_P(RefinesPlacements, WithinAQuarterPixelAndATwentiethOfADegree) {
    const TPlacementCase& c = GetParam();
    TTempDir dir;
    const std::vector<std::string> names = WriteSampleBracket(dir.Path(), 640, 427, 95, {c.Dark, {}, c.Bright});
    TUniversalBmpBase<float> colour, intensity;
    TAlignReport report;
    ASSERT_EQ(MergeExposuresWithLogIntensity(names, colour, intensity, 2.0f, 3.3f, nullptr, &report), 0);
    ASSERT_TRUE(report.Aligned) << AlignmentText(report);
    ASSERT_EQ(report.Reference, 1);
    ASSERT_EQ(report.Transforms.size(), 3u);
    const TFramePlacement truth[2] = {c.Dark, c.Bright};
    for (int f = 0; f < 2; ++f) {
        const TFrameTransform& t = report.Transforms[std::size_t(2 * f)];
        EXPECT_NEAR(t.Dx, truth[f].Dx, 0.25) << "frame " << 2 * f + 1;
        EXPECT_NEAR(t.Dy, truth[f].Dy, 0.25) << "frame " << 2 * f + 1;
        EXPECT_NEAR(t.RotationDegrees, truth[f].RotateDegrees, 0.05) << "frame " << 2 * f + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(
    GeneratedBrackets, RefinesPlacements,
    ::testing::Values(TPlacementCase{"SubPixelShift", {2.5, -1.25, 0.0}, {-3.75, 0.5, 0.0}},
                      TPlacementCase{"Turn", {0.0, 0.0, 1.5}, {0.0, 0.0, -1.5}},
                      TPlacementCase{"ShiftAndTurn", {4.3, -2.6, 0.8}, {-11.7, 6.4, -1.2}},
                      TPlacementCase{"NearlyTheLargestTurn", {7.25, -3.25, 1.9}, {-6.75, 2.75, -1.9}},
                      TPlacementCase{"WholeShift", {3.0, -2.0, 0.0}, {-5.0, 4.0, 0.0}}),
    [](const ::testing::TestParamInfo<TPlacementCase>& info) { return std::string(info.param.Name); });

// Frames moved by whole pixels only keep the exact copy of today's crop: the same shifts, the same
// covered area, the same bytes.
struct TWholeCase {
    const char* Name;
    int Width, Height;
    TFramePlacement Placements[3];
};

class KeepsWholeShifts : public ::testing::TestWithParam<TWholeCase> {};

TEST_P(KeepsWholeShifts, AsTheExactCopyOfTheCrop) {
    const TWholeCase& c = GetParam();
    TTempDir dir;
    const std::vector<std::string> names = WriteSampleBracket(
        dir.Path(), c.Width, c.Height, 95, {c.Placements[0], c.Placements[1], c.Placements[2]});
    TSourceHdrBitmap aligned[3], plain[3];
    ASSERT_EQ(LoadExposuresInBands(names, aligned), 0);
    ASSERT_EQ(LoadExposuresInBands(names, plain), 0);
    const TAlignReport report = AlignAndCrop(aligned, 3);
    ASSERT_TRUE(report.Aligned) << AlignmentText(report);
    std::vector<TFrameShift> expected;
    for (int k = 0; k < 3; ++k)
        expected.push_back({int(c.Placements[k].Dx - c.Placements[1].Dx), int(c.Placements[k].Dy - c.Placements[1].Dy)});
    EXPECT_EQ(report.Shifts, expected);
    const TCoveredArea area = CoveredArea(expected, c.Width, c.Height);
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(report.Transforms[std::size_t(k)].IsWholeShift()) << AlignmentText(report);
        CropPicture(plain[k].Pixels, area.Left + expected[std::size_t(k)].Dx, area.Top + expected[std::size_t(k)].Dy,
                    area.Width, area.Height);
        ASSERT_EQ(aligned[k].Pixels.Width, area.Width);
        ASSERT_EQ(aligned[k].Pixels.Height, area.Height);
        EXPECT_EQ(std::memcmp(aligned[k].Pixels.Data, plain[k].Pixels.Data, std::size_t(area.Width) * area.Height * 3), 0)
            << "frame " << k + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(GeneratedBrackets, KeepsWholeShifts,
                         ::testing::Values(TWholeCase{"Still", 320, 240, {{}, {}, {}}},
                                           TWholeCase{"Handheld", 400, 300, {{3, -2, 0}, {}, {-5, 4, 0}}},
                                           TWholeCase{"ReferenceMoved", 640, 427, {{9, 3, 0}, {2, -6, 0}, {-1, 13, 0}}},
                                           TWholeCase{"FarApart", 800, 533, {{-64, 50, 0}, {}, {64, -33, 0}}}),
                         [](const ::testing::TestParamInfo<TWholeCase>& info) { return std::string(info.param.Name); });

// The resampling's arithmetic: a turn of 0 and a shift of a quarter pixel across gives, at every
// pixel, (3 v(x) + v(x + 1)) / 4 with the fixed-point rounding; a whole shift gives the copy.
TEST(ResampleFrame, BilinearWeightsInFixedPoint) {
    TUniversalBmpBase<unsigned char> picture, copy;
    picture.Allocate(9, 4, 3, 0, 0);
    for (int i = 0; i < 9 * 4 * 3; ++i) picture.Data[i] = (unsigned char)((i * 37) % 251);
    copy.Allocate(9, 4, 3, 0, 0);
    std::memcpy(copy.Data, picture.Data, 9 * 4 * 3);
    ResampleFrame(picture, {0.25, 1.0, 0.0}, 1, 0, 6, 3);
    ASSERT_EQ(picture.Width, 6);
    ASSERT_EQ(picture.Height, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x)
            for (int ch = 0; ch < 3; ++ch) {
                const int a = copy.Pixel(x + 1, y + 1)[ch], b = copy.Pixel(x + 2, y + 1)[ch];
                ASSERT_EQ(picture.Data[(y * 6 + x) * 3 + ch], (192 * 256 * a + 64 * 256 * b + 32768) >> 16)
                    << x << ", " << y << ", " << ch;
            }
}

// The tile sums with AVX2 and without, on values over the whole scale (the clipped ends and their
// neighbours 3 and 252 among them) and on all-dark and all-bright tiles, rows apart by more than a
// tile's width.
TEST(TileSums, Avx2AsPlain) {
    if (!testing::ProcessorHasAvx2()) GTEST_SKIP() << "this processor has no AVX2";
    const std::size_t strideA = 45, strideB = 77;
    std::vector<std::uint8_t> a(strideA * AlignTileSide), b(strideB * AlignTileSide);
    for (int fill = 0; fill < 4; ++fill) {
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = std::uint8_t((i * 2654435761u) >> 11);
        for (std::size_t i = 0; i < b.size(); ++i) {
            const std::uint8_t edge[] = {0, 1, 2, 3, 252, 253, 254, 255};
            b[i] = fill == 0   ? std::uint8_t((i * 40503u) >> 5)
                   : fill == 1 ? edge[(i * 7) % 8]
                   : fill == 2 ? std::uint8_t(255)
                               : std::uint8_t(0);
        }
        AllowAvx2(false);
        const TTileSums plain = TileSums(a.data(), strideA, b.data(), strideB);
        AllowAvx2(true);
        const TTileSums fast = TileSums(a.data(), strideA, b.data(), strideB);
        EXPECT_EQ(plain.Sum, fast.Sum) << fill;
        EXPECT_EQ(plain.Squares, fast.Squares) << fill;
        EXPECT_EQ(plain.Clipped, fast.Clipped) << fill;
        EXPECT_EQ(plain.Cross, fast.Cross) << fill;
        if (fill == 2) {
            EXPECT_EQ(plain.Squares, std::int64_t(AlignTileSide) * AlignTileSide * 255 * 255);
        }
    }
}

// The tile search with the AVX2 tile sums and without: the same matches, to the last bit, on a
// frame moved and turned from its reference, with dark and bright clipped patches (tiles refused
// for them, or counted near the limit), searched with a turn as on the coarsest level and polished.
TEST(MatchTiles, SameMatchesWithAndWithoutAvx2) {
    if (!testing::ProcessorHasAvx2()) GTEST_SKIP() << "this processor has no AVX2";
    const int width = 400, height = 300;
    const auto pattern = [](double x, double y) {
        const double v = 128 + 60 * std::sin(x * 0.11) * std::cos(y * 0.07) + 40 * std::sin((x + 2 * y) * 0.031);
        if (x > 40 && x < 110 && y > 30 && y < 100) return 1.0;    // clipped dark
        if (x > 250 && x < 330 && y > 180 && y < 260) return 254.0;  // clipped bright
        return std::clamp(v, 0.0, 255.0);
    };
    TGreyPlane reference, frame;
    reference.Width = frame.Width = width;
    reference.Height = frame.Height = height;
    reference.Values.resize(std::size_t(width) * height);
    frame.Values.resize(std::size_t(width) * height);
    const double turn = 0.6 * 3.14159265358979 / 180.0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            reference.Values[std::size_t(y) * width + x] = std::uint8_t(pattern(x, y) + 0.5);
            const double cx = x - 200.0, cy = y - 150.0;
            const double sx = 200.0 + std::cos(turn) * cx + std::sin(turn) * cy - 3.4;
            const double sy = 150.0 - std::sin(turn) * cx + std::cos(turn) * cy + 2.2;
            frame.Values[std::size_t(y) * width + x] = std::uint8_t(std::clamp(0.8 * pattern(sx, sy) + 12.0, 0.0, 255.0));
        }
    const TFrameTransform predicted{3.0, -2.0, 0.0};
    for (const bool polish : {false, true}) {
        AllowAvx2(false);
        const std::vector<TTileMatch> plain = MatchTiles(reference, frame, predicted, 2, 2.5, polish);
        AllowAvx2(true);
        const std::vector<TTileMatch> fast = MatchTiles(reference, frame, predicted, 2, 2.5, polish);
        ASSERT_GT(plain.size(), 20u);
        ASSERT_EQ(plain.size(), fast.size());
        for (std::size_t i = 0; i < plain.size(); ++i) {
            EXPECT_EQ(plain[i].X, fast[i].X) << i;
            EXPECT_EQ(plain[i].Y, fast[i].Y) << i;
            EXPECT_EQ(plain[i].FrameX, fast[i].FrameX) << i;
            EXPECT_EQ(plain[i].FrameY, fast[i].FrameY) << i;
            EXPECT_EQ(plain[i].Peak, fast[i].Peak) << i;
        }
    }
}

// The AVX2 row kernel against the plain statements, byte for byte, on one thread and on many:
// rows of whole groups of eight and with tails, turns either way, areas reaching past the frame
// (positions held at its edge) and ones that read its last pixel (left to the plain statements).
struct TResampleCase {
    const char* Name;
    std::int32_t FrameWidth, FrameHeight;
    TFrameTransform Transform;
    std::int32_t Left, Top, Width, Height;
};

class ResampleFrameKernels : public ::testing::TestWithParam<TResampleCase> {};

TEST_P(ResampleFrameKernels, Avx2AsPlain) {
    if (!testing::ProcessorHasAvx2()) GTEST_SKIP() << "this processor has no AVX2";
    const TResampleCase& c = GetParam();
    TUniversalBmpBase<unsigned char> frame;
    frame.Allocate(c.FrameWidth, c.FrameHeight, 3, 0, 0);
    const std::size_t bytes = std::size_t(c.FrameWidth) * std::size_t(c.FrameHeight) * 3;
    for (std::size_t i = 0; i < bytes; ++i) frame.Data[i] = (unsigned char)((i * 2654435761u) >> 13);
    const auto resampled = [&](bool avx2, int threads) {
        TUniversalBmpBase<unsigned char> picture;
        picture.Allocate(c.FrameWidth, c.FrameHeight, 3, 0, 0);
        std::memcpy(picture.Data, frame.Data, bytes);
        omp_set_num_threads(threads);
        AllowAvx2(avx2);
        ResampleFrame(picture, c.Transform, c.Left, c.Top, c.Width, c.Height);
        AllowAvx2(true);
        omp_set_num_threads(omp_get_num_procs());
        return std::vector<unsigned char>(picture.Data, picture.Data + std::size_t(c.Width) * c.Height * 3);
    };
    const std::vector<unsigned char> plain = resampled(false, 1);
    ASSERT_EQ(plain.size(), std::size_t(c.Width) * c.Height * 3);
    for (const int threads : {1, std::max(4, omp_get_num_procs())}) {
        EXPECT_TRUE(resampled(true, threads) == plain) << threads << " threads";
        EXPECT_TRUE(resampled(false, threads) == plain) << threads << " threads, plain";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResampleFrameKernels,
    ::testing::Values(TResampleCase{"TurnedInside", 300, 200, {4.3, -2.6, 1.5}, 8, 10, 283, 177},
                      TResampleCase{"TurnedBack", 257, 129, {-7.25, 3.5, -2.0}, 12, 6, 230, 115},
                      TResampleCase{"PastEveryEdge", 37, 23, {2.3, -1.7, 1.0}, -3, -2, 43, 27},
                      TResampleCase{"ReadsLastPixel", 64, 40, {0.5, 0.25, 0.0}, 0, 0, 64, 40},
                      TResampleCase{"OneGroup", 8, 5, {0.125, 0.75, -0.5}, 0, 0, 8, 5},
                      TResampleCase{"NarrowerThanAGroup", 7, 9, {-0.3, 0.6, 0.3}, 0, 0, 7, 9}),
    [](const ::testing::TestParamInfo<TResampleCase>& info) { return std::string(info.param.Name); });

// The covered area of turned frames: every pixel of it has all four neighbours in every frame,
// and it cannot grow by a row or a column on any side.
TEST(TransformedCoveredArea, LargestRectangleInsideEveryFrame) {
    const std::int32_t width = 300, height = 200;
    const std::vector<TFrameTransform> transforms = {{4.3, -2.6, 1.5}, {}, {-7.5, 3.25, -0.8}};
    const TCoveredArea area = TransformedCoveredArea(transforms, width, height);
    const auto inside = [&](double px, double py) {
        for (const TFrameTransform& t : transforms) {
            const TFrameMapping m(t, width, height);
            const double qx = m.X(px, py), qy = m.Y(px, py);
            if (qx < 0 || qy < 0 || qx > width - 1 || qy > height - 1) return false;
        }
        return true;
    };
    const auto rectangleInside = [&](int left, int top, int w, int h) {
        return inside(left, top) && inside(left + w - 1, top) && inside(left, top + h - 1) &&
               inside(left + w - 1, top + h - 1);
    };
    ASSERT_GT(area.Width, 0);
    EXPECT_TRUE(rectangleInside(area.Left, area.Top, area.Width, area.Height));
    EXPECT_FALSE(rectangleInside(area.Left - 1, area.Top, area.Width + 1, area.Height));
    EXPECT_FALSE(rectangleInside(area.Left, area.Top, area.Width + 1, area.Height));
    EXPECT_FALSE(rectangleInside(area.Left, area.Top - 1, area.Width, area.Height + 1));
    EXPECT_FALSE(rectangleInside(area.Left, area.Top, area.Width, area.Height + 1));
    // Without turns it is the whole-pixel covered area.
    const TCoveredArea whole = TransformedCoveredArea({{3, -2, 0}, {}, {-5, 4, 0}}, 100, 80);
    const TCoveredArea expected = CoveredArea({{3, -2}, {0, 0}, {-5, 4}}, 100, 80);
    EXPECT_EQ(whole.Left, expected.Left);
    EXPECT_EQ(whole.Top, expected.Top);
    EXPECT_EQ(whole.Width, expected.Width);
    EXPECT_EQ(whole.Height, expected.Height);
}

// Log intensity of a merge at (x + left, y + top) against the still bracket's at (x + left, y + top)
// in the reference's pixels, `margin` pixels away from the crop's border: the mean and the 99th
// percentile of the absolute differences.
void Compare(const TUniversalBmpBase<float>& merged, const TUniversalBmpBase<float>& truth, int left, int top,
             int margin, double& mean, double& high) {
    std::vector<double> differences;
    for (int y = margin; y < merged.Height - margin; ++y)
        for (int x = margin; x < merged.Width - margin; ++x)
            differences.push_back(std::abs(double(*merged.Pixel(x, y)) - double(*truth.Pixel(x + left, y + top))));
    double sum = 0;
    for (double d : differences) sum += d;
    mean = sum / double(differences.size());
    std::sort(differences.begin(), differences.end());
    high = differences[differences.size() * 99 / 100];
}

// A bracket turned and moved by fractions of a pixel, merged aligned, against the still bracket's
// merge (the reference did not move, so its pixels are the scene's): no edge is doubled. The
// measure of what is left (noise and JPEG losses sampled at other pixels, and the resampling's
// softening) is the same bracket moved by whole pixels only, aligned by exact copies: mean 0.060,
// 99th percentile 0.81 here, against 0.071 and 0.96 refined and 0.32 and 2.55 unaligned. The
// refined merge must come within 1.25 times the whole-pixel one's figures.
TEST(RefinedMerge, ComesCloseToTheStillBracket) {
    TTempDir still, whole, moved;
    const auto stillNames = WriteSampleBracket(still.Path(), 640, 427, 95, {});
    const auto wholeNames = WriteSampleBracket(whole.Path(), 640, 427, 95, {{12, -9, 0}, {}, {-7, 11, 0}});
    const auto movedNames = WriteSampleBracket(moved.Path(), 640, 427, 95, {{4.3, -2.6, 0.8}, {}, {-11.7, 6.4, -1.2}});
    TUniversalBmpBase<float> c0, truth, c1, unaligned, c2, aligned, c3, wholly;
    ASSERT_EQ(MergeExposuresWithLogIntensity(stillNames, c0, truth, 2.0f, 3.3f), 0);
    ASSERT_EQ(MergeExposuresWithLogIntensity(movedNames, c1, unaligned, 2.0f, 3.3f), 0);
    TAlignReport report, wholeReport;
    ASSERT_EQ(MergeExposuresWithLogIntensity(movedNames, c2, aligned, 2.0f, 3.3f, nullptr, &report), 0);
    ASSERT_EQ(MergeExposuresWithLogIntensity(wholeNames, c3, wholly, 2.0f, 3.3f, nullptr, &wholeReport), 0);
    ASSERT_TRUE(report.Aligned);
    ASSERT_TRUE(wholeReport.Aligned);
    const TCoveredArea area = TransformedCoveredArea(report.Transforms, 640, 427);
    const TCoveredArea wholeArea = CoveredArea(wholeReport.Shifts, 640, 427);
    ASSERT_EQ(aligned.Width, area.Width);
    ASSERT_EQ(aligned.Height, area.Height);
    double beforeMean, beforeHigh, afterMean, afterHigh, wholeMean, wholeHigh;
    Compare(unaligned, truth, 0, 0, 8, beforeMean, beforeHigh);
    Compare(aligned, truth, area.Left, area.Top, 8, afterMean, afterHigh);
    Compare(wholly, truth, wholeArea.Left, wholeArea.Top, 8, wholeMean, wholeHigh);
    EXPECT_LT(afterMean, 1.25 * wholeMean) << "whole " << wholeMean << ", unaligned " << beforeMean;
    EXPECT_LT(afterHigh, 1.25 * wholeHigh) << "whole " << wholeHigh << ", unaligned " << beforeHigh;
    EXPECT_LT(afterMean * 4, beforeMean);
}

// A frame moved further than the search reaches is not aligned and says so; the bracket is merged
// as it is.
TEST(RefinedMerge, ShiftBeyondTheSearchIsNotAlignedAndSaysSo) {
    TTempDir dir;
    const auto names = WriteSampleBracket(dir.Path(), 800, 533, 95, {{}, {}, {150.0, 20.0, 0.0}});
    TUniversalBmpBase<float> c0, i0, c1, i1;
    ASSERT_EQ(MergeExposuresWithLogIntensity(names, c0, i0, 2.0f, 3.3f), 0);
    TAlignReport report;
    ASSERT_EQ(MergeExposuresWithLogIntensity(names, c1, i1, 2.0f, 3.3f, nullptr, &report), 0);
    EXPECT_FALSE(report.Aligned);
    EXPECT_EQ(AlignmentText(report),
              "not aligned: frame 3 is shifted beyond the search range of 127 pixels; merged as it is");
    ASSERT_EQ(c1.Width, 800);
    ASSERT_EQ(c1.Height, 533);
    EXPECT_EQ(std::memcmp(c0.Data, c1.Data, std::size_t(800) * 533 * 3 * sizeof(float)), 0);
}

// A frame that shows nothing of the scene (noise, as from a covered lens at a high gain) matches
// no shift: wherever the search ends, its bitmaps differ from the reference's in about half their
// trusted pixels, as many as with no shift, and no tiles agree on a placement. The bracket is not
// aligned, and the records stay as they were.
TEST(RefinedMerge, FrameOfNoiseIsNotAlignedAndSaysSo) {
    TTempDir dir;
    const auto names = WriteSampleBracket(dir.Path(), 640, 427, 95, {{3.0, -2.0, 0.0}, {}, {}});
    TSourceHdrBitmap records[3];
    ASSERT_EQ(LoadExposuresInBands(names, records), 0);
    TUniversalBmpBase<unsigned char>& noise = records[2].Pixels;
    const std::size_t row = std::size_t(noise.Width) * 3;
    std::uint32_t state = 12345u;
    for (int y = 0; y < noise.Height; ++y)
        for (std::size_t i = 0; i < row; ++i) {
            state = state * 1664525u + 1013904223u;
            noise.Row(y)[i] = (unsigned char)(state >> 24);
        }
    std::vector<unsigned char> before(noise.Data, noise.Data + row * std::size_t(noise.Height));
    const TAlignReport report = AlignAndCrop(records, 3);
    EXPECT_FALSE(report.Aligned);
    EXPECT_EQ(AlignmentText(report), "not aligned: frame 3 matches no shift within 63 pixels clearly; merged as it is");
    ASSERT_EQ(noise.Width, 640);
    EXPECT_EQ(std::memcmp(before.data(), noise.Data, before.size()), 0);
    EXPECT_EQ(records[0].Pixels.Width, 640);
}

// The fit of tile matches: exact matches of a known turn and translation give it back; a fifth
// of the tiles on something that moved by itself (5 pixels off) are left out and change nothing;
// when no placement is shared by half the tiles, no fit is made.
TEST(TransformFit, RecoversTheMotionAndLeavesOutTilesThatMovedOnTheirOwn) {
    const TFrameTransform truth{3.4, -2.25, 1.2};
    const TFrameMapping m(truth, 600, 400);
    std::vector<TTileMatch> matches;
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 10; ++i) {
            TTileMatch t;
            t.X = 30 + 60 * i, t.Y = 25 + 50 * j;
            // A little scatter, the same on every run.
            t.FrameX = m.X(t.X, t.Y) + 0.05 * ((i * 7 + j * 3) % 5 - 2);
            t.FrameY = m.Y(t.X, t.Y) + 0.05 * ((i * 3 + j * 5) % 5 - 2);
            if ((i + j) % 5 == 0) t.FrameX += 5.0;  // a moving object
            matches.push_back(t);
        }
    const TTransformFit fit = FitTransform(matches, 600, 400, 0.25);
    ASSERT_TRUE(fit.Found);
    EXPECT_EQ(fit.Tiles, 80);
    EXPECT_EQ(fit.Kept, 64);
    EXPECT_NEAR(fit.Transform.Dx, truth.Dx, 0.02);
    EXPECT_NEAR(fit.Transform.Dy, truth.Dy, 0.02);
    EXPECT_NEAR(fit.Transform.RotationDegrees, truth.RotationDegrees, 0.01);
    EXPECT_GT(fit.Significance, 1000.0);

    // Every tile a few pixels off in a direction of its own: no placement is shared by half of them.
    for (std::size_t k = 0; k < matches.size(); ++k) {
        matches[k].FrameX += 1.5 * double(int((k * 37) % 11) - 5);
        matches[k].FrameY += 1.5 * double(int((k * 53) % 13) - 6);
    }
    EXPECT_FALSE(FitTransform(matches, 600, 400, 0.25).Found);
}

// Tiles matched on any number of threads, fitted in grid order, rows resampled on their own: the
// same placements and the same bytes on one thread as on many.
TEST(RefinedMerge, OneThreadAndManyGiveTheSameBytes) {
    TTempDir dir;
    const auto names = WriteSampleBracket(dir.Path(), 640, 427, 95, {{4.3, -2.6, 0.8}, {}, {-11.7, 6.4, -1.2}});
    TSourceHdrBitmap one[3], many[3];
    ASSERT_EQ(LoadExposuresInBands(names, one), 0);
    ASSERT_EQ(LoadExposuresInBands(names, many), 0);
    const int processors = omp_get_num_procs();
    omp_set_num_threads(1);
    const TAlignReport a = AlignAndCrop(one, 3);
    omp_set_num_threads(std::max(4, processors));
    const TAlignReport b = AlignAndCrop(many, 3);
    omp_set_num_threads(processors);
    ASSERT_TRUE(a.Aligned);
    ASSERT_EQ(a.Transforms.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(a.Transforms[std::size_t(k)].Dx, b.Transforms[std::size_t(k)].Dx);
        EXPECT_EQ(a.Transforms[std::size_t(k)].Dy, b.Transforms[std::size_t(k)].Dy);
        EXPECT_EQ(a.Transforms[std::size_t(k)].RotationDegrees, b.Transforms[std::size_t(k)].RotationDegrees);
        ASSERT_EQ(one[k].Pixels.Width, many[k].Pixels.Width);
        ASSERT_EQ(one[k].Pixels.Height, many[k].Pixels.Height);
        EXPECT_EQ(std::memcmp(one[k].Pixels.Data, many[k].Pixels.Data,
                              std::size_t(one[k].Pixels.Width) * one[k].Pixels.Height * 3),
                  0)
            << "frame " << k + 1;
    }
    EXPECT_FALSE(a.Transforms[0].IsWholeShift());
}

}  // namespace
}  // namespace morvik
