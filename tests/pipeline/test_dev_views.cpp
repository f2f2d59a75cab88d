/*
 * Checks the grey view of reference minus filtered, with its legend, and the stretch of one plane
 * from its minimum to its maximum. The difference tests start from two equal planes and change a
 * few pixels; their bitmap must have the planes' size before the call, whereas the raw view sizes
 * its own. The failure cases also pin what the outputs hold after a refusal or an exception.
 */
#include <gtest/gtest.h>

#include "pipeline/DevViews.h"
#include "planes/FloatErrors.h"

using namespace morvik;

namespace {

// Reads through ScanLine, so the row layout stays the bitmap's business. A coloured pixel fails
// the test but still returns its first byte.
int Grey(const TBitmap24& b, int x, int y) {
    const unsigned char* p = b.ScanLine(y) + 3 * x;
    EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << x << "," << y;
    return p[0];
}

struct Planes {
    TUniversalBmpBase<float> reference, filtered;
    Planes(int w, int h) {
        reference.Allocate(w, h, 1, 0, 0);
        filtered.Allocate(w, h, 1, 0, 0);
        for (int i = 0; i < w * h; ++i) reference.Data[i] = filtered.Data[i] = 1.0f;
    }
};

TEST(DifferenceView, GreyLevelsAndLegend) {
    const int w = 200, h = 80;
    Planes p(w, h);
    p.reference.Data[0] += 0.5f;            // largest positive difference: white
    p.filtered.Data[1] += 0.25f;            // -maxDiff / 2
    p.filtered.Data[2] += 0.5f;             // -maxDiff: grey 1
    p.filtered.Data[3] += 2.0f;             // far below: black
    TBitmap24 bitmap;
    bitmap.SetSize(w, h);
    float relative = 0;
    ASSERT_TRUE(DrawDifference(p.reference, p.filtered, 4.0, bitmap, relative));
    // The largest positive difference over the range passed in: 0.5 / 4.0.
    EXPECT_FLOAT_EQ(relative, 0.125f);
    EXPECT_EQ(Grey(bitmap, 0, 0), 255);
    // Greys run 127 steps either side of 128: 128 - 127 * 0.25 / 0.5 = 64.5, cut to 64.
    EXPECT_EQ(Grey(bitmap, 1, 0), 64);
    EXPECT_EQ(Grey(bitmap, 2, 0), 1);
    EXPECT_EQ(Grey(bitmap, 3, 0), 0);
    EXPECT_EQ(Grey(bitmap, 4, 0), 128);

    // Frame: columns w-176 .. w-47, rows h-51 .. h-10, one pixel of black.
    for (int x = w - 176; x <= w - 47; ++x) {
        EXPECT_EQ(Grey(bitmap, x, h - 51), 0) << x;
        EXPECT_EQ(Grey(bitmap, x, h - 10), 0) << x;
    }
    for (int y = h - 51; y <= h - 10; ++y) {
        EXPECT_EQ(Grey(bitmap, w - 176, y), 0) << y;
        EXPECT_EQ(Grey(bitmap, w - 47, y), 0) << y;
    }
    EXPECT_EQ(Grey(bitmap, w - 177, h - 30), 128);  // outside the frame: the difference view
    EXPECT_EQ(Grey(bitmap, w - 46, h - 30), 128);
    // The bars: upper from 128 down to 1, lower from 128 up to 255.
    EXPECT_EQ(Grey(bitmap, w - 175, h - 50), 128);
    // Inside the frame lie 128 columns, one for each grey level of a bar, so both ends are met
    // exactly.
    EXPECT_EQ(Grey(bitmap, w - 48, h - 31), 1);
    EXPECT_EQ(Grey(bitmap, w - 175, h - 30), 128);
    EXPECT_EQ(Grey(bitmap, w - 48, h - 11), 255);
    // The literal is split because a hex escape would otherwise swallow the digits that follow it.
    EXPECT_EQ(DifferenceLabel(relative), "\xC2\xB1" "12.5%");
    EXPECT_EQ(DifferenceLabel(0.034f), "\xC2\xB1" "3.4%");
}

TEST(DifferenceView, DrawsNothingWhenThereIsNothingToCompare) {
    Planes p(10, 10);
    // Gives a positive maximum difference, so the two refusals below come from the range and the
    // size alone.
    p.reference.Data[5] = 3.0f;
    TBitmap24 bitmap;
    bitmap.SetSize(10, 10);
    std::fill(bitmap.Bytes.begin(), bitmap.Bytes.end(), 7);
    float relative = -1;
    EXPECT_FALSE(DrawDifference(p.reference, p.filtered, 0.0, bitmap, relative));  // range 0
    TBitmap24 wrongSize;
    wrongSize.SetSize(9, 10);
    EXPECT_FALSE(DrawDifference(p.reference, p.filtered, 1.0, wrongSize, relative));
    Planes q(10, 10);
    q.filtered.Data[3] = 2.0f;  // filtered never below the reference: maxDiff 0
    EXPECT_THROW(DrawDifference(q.reference, q.filtered, 1.0, bitmap, relative), EZeroDivide);
    for (unsigned char b : bitmap.Bytes) ASSERT_EQ(b, 7);
    EXPECT_EQ(relative, -1.0f);
}

TEST(DifferenceView, LegendIsClippedOnASmallPicture) {
    Planes p(30, 20);
    p.reference.Data[0] = 2.0f;
    TBitmap24 bitmap;
    bitmap.SetSize(30, 20);
    float relative = 0;
    // The frame would span columns -146 to -17, wholly left of the picture, and start at row -31.
    EXPECT_TRUE(DrawDifference(p.reference, p.filtered, 1.0, bitmap, relative));  // ASan checks the writes
}

TEST(RawView, StretchesMinimumToBlackAndMaximumTo255) {
    TUniversalBmpBase<float> filtered;
    filtered.Allocate(4, 1, 1, 0, 0);
    const float values[] = {-3.0f, -1.0f, 1.0f, 5.0f};
    std::copy(values, values + 4, filtered.Data);
    TBitmap24 bitmap;
    DrawRawView(filtered, bitmap);
    ASSERT_EQ(bitmap.Width, 4);
    EXPECT_EQ(Grey(bitmap, 0, 0), 0);
    // The span is 8, so -1 maps to 2 * 255 / 8 = 63.75, truncated rather than rounded.
    EXPECT_EQ(Grey(bitmap, 1, 0), 63);
    EXPECT_EQ(Grey(bitmap, 2, 0), 127);
    EXPECT_EQ(Grey(bitmap, 3, 0), 255);

    for (int i = 0; i < 4; ++i) filtered.Data[i] = 2.0f;
    TBitmap24 other;
    EXPECT_THROW(DrawRawView(filtered, other), EZeroDivide);
    EXPECT_EQ(other.Width, 4);  // resized before the scale is formed

    // An empty plane returns quietly, unlike the flat one above, which throws.
    TUniversalBmpBase<float> empty;
    TBitmap24 untouched;
    DrawRawView(empty, untouched);
    EXPECT_EQ(untouched.Width, 0);
}

}  // namespace
