/*
 * Exercises the stages that turn exposures into a preview bitmap: loading, the scan of the log
 * range, the bilateral stage, PSNR against a reference, tone mapping and the 24-bit bitmap. Input
 * planes come from small formulas, so expected values can be worked out by hand or recomputed with
 * the plain steps. A second thread through the tests is failure: an exception or a refused input
 * must leave the caller's planes, filter output or bitmap as they were. Tests share no state; the
 * load test keeps its files in a directory of its own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <unistd.h>

#include "output/ImageWriters.h"
#include "pipeline/PreviewPipeline.h"
#include "planes/FloatErrors.h"
#include "tonemap/ToneMap.h"

using namespace morvik;

namespace {

// Allocates the plane and sets every channel from a formula of its position. The formula is a
// plain function pointer, so a lambda passed here cannot capture anything.
void Fill(TUniversalBmpBase<float>& plane, int w, int h, int channels, float (*value)(int x, int y, int c)) {
    plane.Allocate(w, h, channels, 0, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) plane.Pixel(x, y)[c] = value(x, y, c);
}

TEST(InputRange, ScanAndTexts) {
    TUniversalBmpBase<float> plane;
    // The minimum is at (0,0), -6.6439, and the maximum at (2,1), 3 + 8 - 6.6439 = 4.3561. They
    // lie 11 stops apart, hence a ratio of 2^11 = 2048 and the texts 0.0100 and 20.5.
    Fill(plane, 3, 2, 1, [](int x, int y, int) { return float(x + y) - 6.6439f + (x == 2 && y == 1 ? 8.0f : 0.0f); });
    const TInputRange range = InputRangeOf(MeasureLogRange(plane));
    // Exact equality holds only if the power is taken in double and rounded to float once, so a
    // change of precision in the scan shows up here.
    EXPECT_EQ(range.Lo, float(std::pow(2.0, double(-6.6439f))));
    EXPECT_EQ(range.Hi, float(std::pow(2.0, double(3.0f + 8.0f - 6.6439f))));
    EXPECT_EQ(range.Ratio, range.Hi / range.Lo);
    const TInputRangeTexts texts = FormatInputRange(range);
    EXPECT_EQ(texts.From, "0.0100");
    EXPECT_EQ(texts.To, "20.5");
    EXPECT_EQ(texts.Range, "2048.0");

    // A flat plane is a valid input: both ends coincide and the ratio is 1, not an error.
    Fill(plane, 4, 4, 1, [](int, int, int) { return 1.5f; });
    const TInputRange flat = InputRangeOf(MeasureLogRange(plane));
    EXPECT_EQ(flat.Lo, flat.Hi);
    EXPECT_EQ(FormatInputRange(flat).Range, "1.0");
}

TEST(InputRange, PixelWithoutLightIsADivisionByZero) {
    TUniversalBmpBase<float> plane;
    // 2^-300 is far below the smallest positive float, so the low end rounds to 0 and the ratio Hi
    // / Lo has a zero divisor.
    Fill(plane, 2, 1, 1, [](int x, int, int) { return x == 0 ? -300.0f : 1.0f; });
    try {
        InputRangeOf(MeasureLogRange(plane));
        FAIL() << "no exception";
    } catch (const EZeroDivide& e) {
        EXPECT_STREQ(e.what(), "Floating point division by zero");
    }
}

// A small log-intensity plane with an edge, whose filter output is well defined.
void EdgePlane(TUniversalBmpBase<float>& plane) {
    // The texture adds at most 0.04 to the step from -2 to 2, so the log values span 4.04 and the
    // brightest to darkest ratio is 2^4.04, about 16.4.
    Fill(plane, 40, 30, 1, [](int x, int y, int) { return (x < 20 ? -2.0f : 2.0f) + 0.01f * float((x * 7 + y * 3) % 5); });
}

TEST(BilateralStage, InstallsFixedParametersShowsRangeThenReadsGamma) {
    TUniversalBmpBase<float> plane;
    EdgePlane(plane);
    BilateralFilteredIntensity filter;
    // Each value set here differs from the one the stage installs, so the checks after the run
    // prove that it was overwritten.
    filter.RadiusFraction = 0.25f;
    filter.IntensRadius = 1.32f;
    filter.IntensRadiusPerSpan = 0.5f;
    filter.SaturationDark = 1.7f;
    std::vector<std::string> calls;
    float ratio = 0;
    const double seconds = RunBilateralStage(
        filter, plane, {}, [&](const TInputRange&) { calls.push_back("range"); },
        [&] {
            calls.push_back("gamma");
            return 5.0;
        },
        &ratio);
    EXPECT_GE(seconds, 0.0);
    // The range has to be shown before the gamma is asked for, since the second callback may throw
    // and the range should be visible by then.
    EXPECT_EQ(calls, (std::vector<std::string>{"range", "gamma"}));
    EXPECT_EQ(filter.RadiusFraction, 0.04f);
    EXPECT_EQ(filter.IntensRadiusPerSpan, 0.0f);
    EXPECT_EQ(filter.IntensRadius, 0.02f);
    EXPECT_EQ(filter.SaturationDark, 0.1f);
    EXPECT_EQ(filter.SaturationBright, 1.0f);
    EXPECT_EQ(filter.Gamma, float(1.0 / 3.0));
    EXPECT_EQ(filter.Filtered.Width, 40);
    EXPECT_GT(ratio, 15.0f);

    // The stage scans the plane once for the range it shows and for the grid: its output is that
    // of the filter run on the plane by itself with the parameters the stage installed.
    BilateralFilteredIntensity alone;
    // Same order as the stage needs: parameters first, then the grid built from the plane, then
    // the slice that reads that grid into Filtered.
    InstallStageParameters(alone);
    alone.Gamma = filter.Gamma;
    alone.BuildGrid(plane, false);
    alone.SliceGrid(plane, false);
    EXPECT_EQ(filter.MinLog, alone.MinLog);
    EXPECT_EQ(filter.MaxLog, alone.MaxLog);
    // Guards the memcmp below, whose length comes from one plane while it reads both.
    ASSERT_EQ(filter.Filtered.ElementCount(), alone.Filtered.ElementCount());
    EXPECT_EQ(std::memcmp(filter.Filtered.Data, alone.Filtered.Data, alone.Filtered.ByteCount()), 0);
}

// The exception of the gamma callback passes through the stage to the caller. Gamma 0.7 and the
// empty Filtered plane show that neither was touched before the callback returned a value.
TEST(BilateralStage, DisplayGammaThatIsNotANumberStopsBeforeTheFilter) {
    TUniversalBmpBase<float> plane;
    EdgePlane(plane);
    BilateralFilteredIntensity filter;
    filter.Gamma = 0.7f;
    bool rangeShown = false;
    EXPECT_THROW(RunBilateralStage(
                     filter, plane, {}, [&](const TInputRange&) { rangeShown = true; },
                     []() -> double { throw std::invalid_argument("'x' is not a valid floating point value"); }),
                 std::invalid_argument);
    EXPECT_TRUE(rangeShown);
    EXPECT_EQ(filter.RadiusFraction, 0.04f);  // the fixed parameters are in place
    EXPECT_EQ(filter.Gamma, 0.7f);            // but the gamma and the filter output are not
    EXPECT_EQ(filter.Filtered.Width, 0);
}

TEST(Psnr, ComparesOnlyPlanesOfOneSize) {
    TUniversalBmpBase<float> reference, filtered;
    // Two empty planes have equal sizes, yet there is nothing to compare.
    EXPECT_FALSE(ComputePsnr(reference, filtered).Compared);
    Fill(reference, 2, 2, 1, [](int x, int y, int) { return float(x + 2 * y); });  // 0 1 2 3
    Fill(filtered, 2, 3, 1, [](int, int, int) { return 0.0f; });
    EXPECT_FALSE(ComputePsnr(reference, filtered).Compared);

    // One pixel of four is off by 0.5, so the squared error sum is 0.25. The filtered maximum is
    // 3.5, so a range of 3 shows that it is taken from the reference alone.
    Fill(filtered, 2, 2, 1, [](int x, int y, int) { return float(x + 2 * y) + (x == 1 && y == 1 ? 0.5f : 0.0f); });
    const TPsnrResult result = ComputePsnr(reference, filtered);
    ASSERT_TRUE(result.Compared);
    EXPECT_EQ(result.Range, 3.0);
    // range^2 N / sum = 9 * 4 / 0.25 = 144
    EXPECT_NEAR(result.Psnr, 10.0 * std::log10(144.0), 1e-12);
    EXPECT_EQ(FormatPsnr(result.Psnr), "21.6");
}

TEST(Psnr, IdenticalPlanesRaiseTheArithmeticErrors) {
    TUniversalBmpBase<float> a, b;
    Fill(a, 3, 3, 1, [](int x, int, int) { return float(x); });
    Fill(b, 3, 3, 1, [](int x, int, int) { return float(x); });
    // Range 2 over an error sum of 0 is a nonzero number divided by zero. With the flat planes
    // below the range is 0 as well, and 0 / 0 is the invalid operation instead.
    EXPECT_THROW(ComputePsnr(a, b), EZeroDivide);
    Fill(a, 3, 3, 1, [](int, int, int) { return 2.0f; });
    Fill(b, 3, 3, 1, [](int, int, int) { return 2.0f; });
    try {
        ComputePsnr(a, b);
        FAIL();
    } catch (const EInvalidOp& e) {
        EXPECT_STREQ(e.what(), "Invalid floating point operation");
    }
}

TEST(Render, BitmapHoldsBlueGreenRedTruncated) {
    TUniversalBmpBase<float> display;
    Fill(display, 3, 2, 3, [](int x, int y, int c) {
        const float values[] = {255.99f, 254.999f, 0.0f, 1.5f, 128.7f, 77.2f};
        // The index walks the table so that channels of a pixel differ and a swapped order is
        // caught: pixel (0,0) holds 255.99, 254.999, 0 and must be stored as the bytes 0, 254,
        // 255. Rounding would turn 254.999 into 255.
        return values[(x + 3 * y + c) % 6];
    });
    TBitmap24 bitmap;
    WriteBitmap24(display, bitmap);
    ASSERT_EQ(bitmap.Width, 3);
    ASSERT_EQ(bitmap.Height, 2);
    EXPECT_EQ(bitmap.Stride % 4, 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(bitmap.ScanLine(y)[3 * x + (2 - c)], int(display.Pixel(x, y)[c])) << x << "," << y << "," << c;
}

TEST(Render, FailedToneMapLeavesTheBitmapAlone) {
    // A uniform grey picture while a colour factor is not neutral: the tone mapper's black
    // and white points coincide.
    TUniversalBmpBase<float> colour, intensity;
    Fill(colour, 4, 4, 3, [](int, int, int) { return 1.0f; });
    Fill(intensity, 4, 4, 1, [](int, int, int) { return 0.5f; });
    BilateralFilteredIntensity filter;
    filter.Gamma = 1.0f;
    filter.Strength = 0.5f;
    filter.Filtered.Allocate(4, 4, 1, 0, 0);
    for (int i = 0; i < 16; ++i) filter.Filtered.Data[i] = 0.5f;
    TBitmap24 bitmap;
    // Both the size and the marker byte differ from what a 4 by 4 render would leave, so a resize
    // or a write before the exception is noticed.
    bitmap.SetSize(2, 2);
    bitmap.ScanLine(0)[0] = 42;
    filter.SaturationDark = 0.1f;
    EXPECT_THROW(RenderPreview(filter, colour, intensity, false, bitmap), EZeroDivide);
    EXPECT_EQ(bitmap.Width, 2);
    EXPECT_EQ(bitmap.ScanLine(0)[0], 42);

    filter.SaturationDark = 1.0f;  // neutral: the black point stays 0 and the render succeeds
    RenderPreview(filter, colour, intensity, false, bitmap);
    ASSERT_EQ(bitmap.Width, 4);
    // Byte 9 is the blue byte of the last pixel in the row, 3 * 3 + 0.
    EXPECT_EQ(bitmap.ScanLine(3)[9], 255);
}

// A render into a bitmap that held another, larger picture: the pixel bytes are those of the
// plain steps, and the padding at the end of each row is zero (it reaches BMP files), whatever
// the buffer held before.
TEST(Render, RowPaddingIsZeroAfterARenderIntoAReusedBitmap) {
    const int width = 7, height = 5;  // 21 bytes of pixels, 3 of padding per row
    TUniversalBmpBase<float> colour, intensity;
    Fill(colour, width, height, 3, [](int x, int y, int c) { return 0.5f + 0.1f * float((x + 2 * y + c) % 5); });
    Fill(intensity, width, height, 1, [](int x, int y, int) { return -3.0f + 0.4f * float(x + y); });
    BilateralFilteredIntensity filter;
    filter.Gamma = 0.5f;
    filter.Strength = 0.3f;
    filter.Filtered.Allocate(width, height, 1, 0, 0);
    for (int i = 0; i < width * height; ++i) filter.Filtered.Data[i] = intensity.Data[i] * 0.5f;
    TBitmap24 bitmap;
    bitmap.SetSize(64, 64);
    // A nonzero fill makes stale bytes visible if the padding is left unwritten.
    for (auto& b : bitmap.Bytes) b = 0xAB;
    RenderPreview(filter, colour, intensity, false, bitmap);
    ASSERT_EQ(bitmap.Stride, 24);
    TUniversalBmpBase<float> display;
    // ToneMap works in place, hence the copy. It is taken after the render, so the comparison also
    // relies on RenderPreview leaving colour unchanged.
    display.CopyFrom(colour);
    ToneMap(filter, intensity, display, PreviewOutputScale, false);
    TBitmap24 plain;
    WriteBitmap24(display, plain);
    for (int y = 0; y < height; ++y) {
        // Compares just the 21 pixel bytes; the padding is held to zero on its own, not to
        // whatever the plain bitmap has there.
        EXPECT_EQ(std::memcmp(bitmap.ScanLine(y), plain.ScanLine(y), 21), 0) << "row " << y;
        for (int i = 21; i < 24; ++i) EXPECT_EQ(bitmap.ScanLine(y)[i], 0) << "row " << y << ", byte " << i;
    }
}

TEST(Load, FailedLoadKeepsBothPlanes) {
    // The process id keeps test processes running at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("morvik_pipeline_load_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    TBitmap24 small;
    small.SetSize(8, 6);
    for (auto& b : small.Bytes) b = 120;
    TBitmap24 other;
    other.SetSize(7, 6);
    for (auto& b : other.Bytes) b = 60;
    const std::string a = (dir / "a.jpg").string(), b = (dir / "b.jpg").string(), c = (dir / "c.jpg").string();
    WriteFileBytes(a, EncodeJpeg(small));
    WriteFileBytes(b, EncodeJpeg(small));
    WriteFileBytes(c, EncodeJpeg(other));

    TUniversalBmpBase<float> colour, intensity;
    ASSERT_EQ(LoadExposures({a, b}, 2.0f, 3.3f, colour, intensity), 0);
    ASSERT_EQ(colour.Width, 8);
    ASSERT_EQ(intensity.Width, 8);
    // Addresses are kept as well as a value, because a failed load that reallocated the planes and
    // refilled them with equal pixels would otherwise pass.
    const float* colourData = colour.Data;
    const float* intensityData = intensity.Data;
    const float first = intensity.Data[0];

    // The second file is 7 pixels wide against 8, which is reported by a nonzero result, while a
    // file that cannot be read raises an exception. Callers have to handle both.
    EXPECT_EQ(LoadExposures({a, c}, 2.0f, 3.3f, colour, intensity), 2);
    EXPECT_THROW(LoadExposures({a, (dir / "missing.jpg").string()}, 2.0f, 3.3f, colour, intensity), std::exception);
    EXPECT_EQ(colour.Data, colourData);
    EXPECT_EQ(intensity.Data, intensityData);
    EXPECT_EQ(intensity.Data[0], first);
    EXPECT_EQ(colour.Width, 8);
    std::filesystem::remove_all(dir);
}

}  // namespace
