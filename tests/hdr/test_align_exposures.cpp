// Aligning handheld brackets: shifts found on generated brackets whose placements are known, the
// crop to the common area, the featureless and too-far-apart brackets, thread counts.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "planes/ThreadCount.h"
#include "JpegFixtures.h"
#include "SampleScene.h"
#include "hdr/AlignExposures.h"
#include "hdr/MedianThresholdBitmap.h"
#include "hdr/MergeExposures.h"

namespace morvik {
namespace {

using test::TTempDir;

using TThreads = test::TThreadCount;

// The B, G, R bitmap as a compact R, G, B picture, as the decoder leaves it.
void ToRgb(const TBitmap24& bitmap, TUniversalBmpBase<unsigned char>& rgb) {
    rgb.Allocate(bitmap.Width, bitmap.Height, 3, 0, 0);
    for (int y = 0; y < bitmap.Height; ++y) {
        const unsigned char* in = bitmap.ScanLine(y);
        unsigned char* out = rgb.Row(y);
        for (int x = 0; x < bitmap.Width; ++x)
            for (int c = 0; c < 3; ++c) out[3 * x + c] = in[3 * x + 2 - c];
    }
}

struct TBracket {
    TUniversalBmpBase<unsigned char> Frames[SampleExposureCount];
    std::vector<const TUniversalBmpBase<unsigned char>*> Pointers() const {
        return {&Frames[0], &Frames[1], &Frames[2]};
    }
};

void Render(int width, int height, const std::vector<TFramePlacement>& placements, TBracket& bracket) {
    TBitmap24 bitmaps[SampleExposureCount];
    RenderSampleBracket(width, height, bitmaps, placements);
    for (int k = 0; k < SampleExposureCount; ++k) ToRgb(bitmaps[k], bracket.Frames[k]);
}

std::vector<TFramePlacement> Shifted(int dx0, int dy0, int dx1, int dy1, int dx2, int dy2) {
    return {{double(dx0), double(dy0), 0.0}, {double(dx1), double(dy1), 0.0}, {double(dx2), double(dy2), 0.0}};
}

// Frames are darkest first; the reference is the middle one, so each frame's shift from it is
// its own placement less the middle frame's.
struct TShiftCase {
    int Width, Height;
    int Dx[3], Dy[3];
};

class FindsShifts : public ::testing::TestWithParam<TShiftCase> {};

TEST_P(FindsShifts, RecoversEveryIntegerShiftExactly) {
    const TShiftCase& c = GetParam();
    TBracket bracket;
    Render(c.Width, c.Height, Shifted(c.Dx[0], c.Dy[0], c.Dx[1], c.Dy[1], c.Dx[2], c.Dy[2]), bracket);
    int featureless = 0;
    const std::vector<TFrameShift> shifts = FindShifts(bracket.Pointers().data(), 3, 1, featureless);
    EXPECT_EQ(featureless, -1);
    ASSERT_EQ(shifts.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(shifts[std::size_t(k)].Dx, c.Dx[k] - c.Dx[1]) << "frame " << k;
        EXPECT_EQ(shifts[std::size_t(k)].Dy, c.Dy[k] - c.Dy[1]) << "frame " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    GeneratedBrackets, FindsShifts,
    ::testing::Values(TShiftCase{480, 320, {0, 0, 0}, {0, 0, 0}},        // still: nothing moves
                      TShiftCase{480, 320, {3, 0, -5}, {-2, 0, 4}},      // the handheld example
                      TShiftCase{480, 320, {40, 0, -40}, {-40, 0, 40}},  // +-40 pixels both ways
                      TShiftCase{480, 320, {7, 2, -3}, {1, -6, 9}},      // the reference moved too
                      TShiftCase{800, 533, {-64, 0, 64}, {50, 0, -33}})); // the reach needed at full size

// The bitmaps of a small grey plane against the median found by sorting: above it, and trusted
// when more than four levels from it; packed across a word boundary with nothing beyond the width.
TEST(MedianThresholdBitmap, ThresholdExclusionAndPacking) {
    TGreyPlane grey;
    // Every level 20 .. 109 once a row (37 and 90 share no factor): exactly half the values are
    // at most 64.
    grey.Width = 90;
    grey.Height = 2;
    for (int y = 0; y < grey.Height; ++y)
        for (int x = 0; x < grey.Width; ++x) grey.Values.push_back(std::uint8_t((x * 37 + y * 11) % 90 + 20));
    std::vector<std::uint8_t> sorted(grey.Values.begin(), grey.Values.end());
    std::sort(sorted.begin(), sorted.end());
    const int median = sorted[(sorted.size() + 1) / 2 - 1];  // the smallest g with half the values <= g
    const TThresholdBitmap bitmap = MedianThresholdBitmap(grey);
    EXPECT_EQ(bitmap.Median, median);
    EXPECT_EQ(median, 64);
    EXPECT_EQ(bitmap.Words, 2);
    std::int64_t trusted = 0;
    for (int y = 0; y < grey.Height; ++y)
        for (int x = 0; x < grey.Width; ++x) {
            const int v = grey.Values[std::size_t(y * grey.Width + x)];
            ASSERT_EQ(bitmap.Above(x, y), v > median) << x << ", " << y;
            ASSERT_EQ(bitmap.Trusted(x, y), std::abs(v - median) > 4) << x << ", " << y;
            trusted += std::abs(v - median) > 4;
        }
    EXPECT_EQ(bitmap.TrustedCount, trusted);
    for (int y = 0; y < grey.Height; ++y) {
        EXPECT_EQ(bitmap.AboveBits[std::size_t(2 * y + 1)] >> 26, 0u);
        EXPECT_EQ(bitmap.TrustedBits[std::size_t(2 * y + 1)] >> 26, 0u);
    }
}

TEST(AlignExposures, FeaturelessFramesAreNotSearched) {
    TBracket bracket;
    const unsigned char levels[3] = {40, 120, 220};
    for (int k = 0; k < 3; ++k) {
        bracket.Frames[k].Allocate(200, 150, 3, 0, 0);
        std::memset(bracket.Frames[k].Data, levels[k], 200 * 150 * 3);
    }
    int featureless = -1;
    const std::vector<TFrameShift> shifts = FindShifts(bracket.Pointers().data(), 3, 1, featureless);
    EXPECT_EQ(featureless, 0);
    for (const TFrameShift& s : shifts) EXPECT_EQ(s, TFrameShift{});
}

TEST(AlignExposures, CoveredAreaAndCropPicture) {
    const TCoveredArea area = CoveredArea({{3, -2}, {0, 0}, {-5, 4}}, 100, 80);
    EXPECT_EQ(area.Left, 5);
    EXPECT_EQ(area.Top, 2);
    EXPECT_EQ(area.Width, 92);   // 100 - 3 - 5
    EXPECT_EQ(area.Height, 74);  // 80 - 2 - 4

    // Every pixel holds its own coordinates; after the crop pixel (x, y) holds (x + 3, y + 2).
    TUniversalBmpBase<unsigned char> picture;
    picture.Allocate(20, 10, 3, 0, 0);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            unsigned char* p = picture.Pixel(x, y);
            p[0] = (unsigned char)x, p[1] = (unsigned char)y, p[2] = 7;
        }
    CropPicture(picture, 3, 2, 15, 6);
    ASSERT_EQ(picture.Width, 15);
    ASSERT_EQ(picture.Height, 6);
    EXPECT_TRUE(picture.IsCompact());
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 15; ++x) {
            const unsigned char* p = picture.Data + (std::size_t(y) * 15 + std::size_t(x)) * 3;
            ASSERT_EQ(p[0], x + 3);
            ASSERT_EQ(p[1], y + 2);
            ASSERT_EQ(p[2], 7);
        }
}

TEST(AlignExposures, TextSaysShiftsAndCrop) {
    TAlignReport report;
    report.Aligned = true;
    report.Reference = 1;
    report.Shifts = {{3, -2}, {0, 0}, {-5, 4}};
    report.CroppedWidth = 8;
    report.CroppedHeight = 6;
    EXPECT_EQ(AlignmentText(report), "aligned: frame 1 (+3, -2), frame 3 (-5, +4); cropped 8 x 6 pixels");
    // A refined frame shows two decimals and its turn; what rounds to nothing shows without a sign.
    report.Transforms = {{3.254, -0.004, -0.004}, {}, {-5.0, 4.0, 0.0}};
    EXPECT_EQ(AlignmentText(report),
              "aligned: frame 1 (+3.25, +0.00, 0.00\xc2\xb0), frame 3 (-5, +4); cropped 8 x 6 pixels");
    TAlignReport failed;
    failed.Problem = "frame 2 has too little detail to align";
    EXPECT_EQ(AlignmentText(failed), "not aligned: frame 2 has too little detail to align; merged as it is");
}

// The files of a bracket written with the given placements, brightest first so that the list
// order is not the brightness order.
std::vector<std::string> WriteShifted(const TTempDir& dir, int width, int height,
                                      const std::vector<TFramePlacement>& placements) {
    std::vector<std::string> names = WriteSampleBracket(dir.Path(), width, height, 95, placements);
    std::reverse(names.begin(), names.end());
    return names;
}

TEST(AlignedMerge, ShiftsInListOrderCropAndPlaneSize) {
    TTempDir dir;
    // Darkest first: (3, -2), (0, 0), (-5, 4); listed brightest first.
    const auto names = WriteShifted(dir, 400, 300, Shifted(3, -2, 0, 0, -5, 4));
    TUniversalBmpBase<float> colour, intensity;
    TAlignReport report;
    ASSERT_EQ(MergeExposuresWithLogIntensity(names, colour, intensity, 2.0f, 3.3f, nullptr, &report), 0);
    ASSERT_TRUE(report.Aligned);
    EXPECT_EQ(report.Reference, 1);
    ASSERT_EQ(report.Shifts.size(), 3u);
    EXPECT_EQ(report.Shifts[0], (TFrameShift{-5, 4}));
    EXPECT_EQ(report.Shifts[2], (TFrameShift{3, -2}));
    EXPECT_EQ(report.CroppedWidth, 8);
    EXPECT_EQ(report.CroppedHeight, 6);
    EXPECT_EQ(colour.Width, 392);
    EXPECT_EQ(colour.Height, 294);
    EXPECT_EQ(intensity.Width, 392);
    EXPECT_EQ(intensity.Height, 294);
    EXPECT_EQ(AlignmentText(report), "aligned: frame 1 (-5, +4), frame 3 (+3, -2); cropped 8 x 6 pixels");
}

double MeanAbsoluteDifference(const TUniversalBmpBase<float>& a, const TUniversalBmpBase<float>& b, int left, int top) {
    double sum = 0;
    for (int y = 0; y < a.Height; ++y)
        for (int x = 0; x < a.Width; ++x) sum += std::abs(double(*a.Pixel(x, y)) - double(*b.Pixel(x + left, y + top)));
    return sum / (double(a.Width) * a.Height);
}

// The aligned merge of a shifted bracket against the merge of the same scene unshifted, over the
// area they share: edges no longer doubled bring the log luminance close to the still bracket's
// (what is left is the frames' own noise and JPEG losses, sampled at other pixels: about 0.065
// here, against 0.44 unaligned).
TEST(AlignedMerge, ComesCloseToTheStillBracket) {
    TTempDir still, moved;
    const auto stillNames = WriteShifted(still, 400, 300, {});
    const auto movedNames = WriteShifted(moved, 400, 300, Shifted(12, -9, 0, 0, -7, 11));
    TUniversalBmpBase<float> c0, truth, c1, unaligned, c2, aligned;
    ASSERT_EQ(MergeExposuresWithLogIntensity(stillNames, c0, truth, 2.0f, 3.3f), 0);
    ASSERT_EQ(MergeExposuresWithLogIntensity(movedNames, c1, unaligned, 2.0f, 3.3f), 0);
    TAlignReport report;
    ASSERT_EQ(MergeExposuresWithLogIntensity(movedNames, c2, aligned, 2.0f, 3.3f, nullptr, &report), 0);
    ASSERT_TRUE(report.Aligned);
    const TCoveredArea area = CoveredArea(report.Shifts, 400, 300);
    const double before = MeanAbsoluteDifference(unaligned, truth, 0, 0);
    const double after = MeanAbsoluteDifference(aligned, truth, area.Left, area.Top);
    EXPECT_LT(after, 0.1) << "before " << before;
    EXPECT_LT(after * 4, before);
}

// A bracket that does not move gives, aligned, exactly the planes of the load without alignment.
TEST(AlignedMerge, StillBracketGivesTheUnalignedPlanes) {
    TTempDir dir;
    const auto names = WriteShifted(dir, 320, 240, {});
    TUniversalBmpBase<float> c0, i0, c1, i1;
    std::vector<int> r0, r1;
    ASSERT_EQ(MergeExposuresWithLogIntensity(names, c0, i0, 2.0f, 3.3f, &r0), 0);
    TAlignReport report;
    ASSERT_EQ(MergeExposuresWithLogIntensity(names, c1, i1, 2.0f, 3.3f, &r1, &report), 0);
    ASSERT_TRUE(report.Aligned);
    EXPECT_EQ(report.CroppedWidth, 0);
    EXPECT_EQ(report.CroppedHeight, 0);
    EXPECT_EQ(r0, r1);
    ASSERT_EQ(c1.Width, c0.Width);
    ASSERT_EQ(c1.Height, c0.Height);
    EXPECT_EQ(std::memcmp(c0.Data, c1.Data, std::size_t(c0.Width) * c0.Height * 3 * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(i0.Data, i1.Data, std::size_t(i0.Width) * i0.Height * sizeof(float)), 0);
}

TEST(AlignedMerge, FeaturelessBracketIsMergedAsItIsAndSaysSo) {
    TTempDir dir;
    std::vector<std::string> names;
    const unsigned char levels[3] = {40, 120, 220};
    for (int k = 0; k < 3; ++k) {
        std::vector<unsigned char> pixels(160 * 120 * 3, levels[k]);
        names.push_back(dir.Write("flat" + std::to_string(k) + ".jpg", test::EncodeFixture(160, 120, pixels, JCS_RGB, 95)));
    }
    TUniversalBmpBase<float> c0, i0, c1, i1;
    ASSERT_EQ(MergeExposuresWithLogIntensity(names, c0, i0, 2.0f, 3.3f), 0);
    TAlignReport report;
    ASSERT_EQ(MergeExposuresWithLogIntensity(names, c1, i1, 2.0f, 3.3f, nullptr, &report), 0);
    EXPECT_FALSE(report.Aligned);
    EXPECT_EQ(AlignmentText(report), "not aligned: frame 1 has too little detail to align; merged as it is");
    ASSERT_EQ(c1.Width, 160);
    ASSERT_EQ(c1.Height, 120);
    EXPECT_EQ(std::memcmp(c0.Data, c1.Data, std::size_t(160) * 120 * 3 * sizeof(float)), 0);
}

TEST(AlignedMerge, CropOfLessThanHalfThePictureIsRefused) {
    TTempDir dir;
    const auto names = WriteShifted(dir, 800, 533, Shifted(-110, -90, 0, 0, 110, 90));
    TUniversalBmpBase<float> colour, intensity;
    colour.Allocate(2, 2, 3, 0, 0);
    float* before = colour.Data;
    TAlignReport report;
    try {
        MergeExposuresWithLogIntensity(names, colour, intensity, 2.0f, 3.3f, nullptr, &report);
        FAIL() << "the alignment was not refused";
    } catch (const EAlignmentRefused& e) {
        EXPECT_NE(std::string(e.what()).find("less than half the picture"), std::string::npos) << e.what();
    }
    EXPECT_EQ(colour.Data, before);
    EXPECT_EQ(colour.Width, 2);
}

// Counts of integers and a search over them: the same shifts and the same planes for any number
// of threads.
TEST(AlignedMerge, OneThreadAndManyGiveTheSameBytes) {
    TTempDir dir;
    const auto names = WriteShifted(dir, 640, 427, Shifted(21, -13, 0, 0, -17, 30));
    TUniversalBmpBase<float> c1, i1, cn, in;
    TAlignReport one, many;
    {
        TThreads threads(1);
        ASSERT_EQ(MergeExposuresWithLogIntensity(names, c1, i1, 2.0f, 3.3f, nullptr, &one), 0);
    }
    {
        TThreads threads(std::max(4, omp_get_num_procs()));
        ASSERT_EQ(MergeExposuresWithLogIntensity(names, cn, in, 2.0f, 3.3f, nullptr, &many), 0);
    }
    ASSERT_TRUE(one.Aligned);
    EXPECT_EQ(one.Shifts, many.Shifts);
    EXPECT_EQ(one.Shifts[0], (TFrameShift{-17, 30}));
    ASSERT_EQ(c1.Width, cn.Width);
    ASSERT_EQ(c1.Height, cn.Height);
    EXPECT_EQ(std::memcmp(c1.Data, cn.Data, std::size_t(c1.Width) * c1.Height * 3 * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(i1.Data, in.Data, std::size_t(i1.Width) * i1.Height * sizeof(float)), 0);

    // The counts themselves, on a frame's full-size bitmaps.
    TBracket bracket;
    Render(640, 427, Shifted(21, -13, 0, 0, -17, 30), bracket);
    const TThresholdBitmap a = MedianThresholdBitmap(GreyOf(bracket.Frames[1]));
    const TThresholdBitmap b = MedianThresholdBitmap(GreyOf(bracket.Frames[0]));
    for (const TFrameShift s : {TFrameShift{0, 0}, TFrameShift{21, -13}, TFrameShift{-40, 25}}) {
        std::int64_t single = 0, parallel = 0;
        {
            TThreads threads(1);
            single = ShiftedDifferences(a, b, s.Dx, s.Dy);
        }
        {
            TThreads threads(std::max(4, omp_get_num_procs()));
            parallel = ShiftedDifferences(a, b, s.Dx, s.Dy);
        }
        EXPECT_EQ(single, parallel);
        EXPECT_GT(single, 0);
    }

    // The search's one pass over the rows gives the nine counts of each frame one by one, on one
    // thread and on many, at the picture's edges too.
    const TThresholdBitmap c = MedianThresholdBitmap(GreyOf(bracket.Frames[2]));
    const TThresholdBitmap* frames[2] = {&b, &c};
    const int dx[2] = {21, -639}, dy[2] = {-13, 30};
    for (const int threads : {1, std::max(4, omp_get_num_procs())}) {
        TThreads count(threads);
        std::int64_t counts[18];
        NeighbourhoodDifferences(a, frames, dx, dy, 2, counts);
        for (int f = 0; f < 2; ++f)
            for (int i = 0; i < 9; ++i)
                EXPECT_EQ(counts[9 * f + i], ShiftedDifferences(a, *frames[f], dx[f] + i % 3 - 1, dy[f] + i / 3 - 1))
                    << "frame " << f << ", shift " << i << ", " << threads << " threads";
    }
}

}  // namespace
}  // namespace morvik
