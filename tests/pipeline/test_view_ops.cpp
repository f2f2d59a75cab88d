/*
 * Checks how a colour plane and its intensity plane are given quarter turns and shrunk to a new
 * size, both planes being changed in place by one call. Pattern fills the pair with values derived
 * from the pixel index, so a test can tell where a pixel went. The size calculation is tested on
 * plain numbers, apart from the resampling, which is handed its target size directly.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "pipeline/ViewOps.h"

using namespace morvik;

namespace {

TEST(Subsample, SizesThatFitTheBox) {
    struct Case {
        int w, h, boxW, boxH;
        bool shrinks;
        int newW, newH;
    };
    // The smaller of the two ratios scales both sides and fractions are dropped: 578/3000 is below
    // 930/4000, and 4000 * 578 / 3000 = 770.67 becomes 770.
    const Case cases[] = {
        {4000, 3000, 930, 578, true, 770, 578},  // the window's scroll box less its margins
        {800, 500, 930, 578, false, 0, 0},       // already fits
        {2000, 400, 930, 578, true, 930, 186},   // wider than the box only
        {930, 300, 930, 578, true, 930, 300},    // exactly as wide: resampled to its own size
        {0, 0, 930, 578, false, 0, 0},           // nothing loaded
    };
    for (const Case& c : cases) {
        int nw = 0, nh = 0;
        EXPECT_EQ(SubsampleSize(c.w, c.h, c.boxW, c.boxH, nw, nh), c.shrinks) << c.w << "x" << c.h;
        if (c.shrinks) {
            EXPECT_EQ(nw, c.newW);
            EXPECT_EQ(nh, c.newH);
        }
    }
}

// Flat indexing works because zero stride minimums give compact planes. Pixel i holds i in
// intensity and 10i, 10i + 1, 10i + 2 in colour, so pixel 2 carries 20, 21, 22.
void Pattern(TUniversalBmpBase<float>& colour, TUniversalBmpBase<float>& intensity, int w, int h) {
    colour.Allocate(w, h, 3, 0, 0);
    intensity.Allocate(w, h, 1, 0, 0);
    for (int i = 0; i < w * h; ++i) {
        intensity.Data[i] = float(i);
        for (int c = 0; c < 3; ++c) colour.Data[3 * i + c] = float(i * 10 + c);
    }
}

TEST(Turn, LeftMovesTheRightColumnToTheTopRow) {
    TUniversalBmpBase<float> colour, intensity;
    Pattern(colour, intensity, 3, 2);  // 0 1 2 / 3 4 5
    TurnPlanes(colour, intensity, true);
    ASSERT_EQ(intensity.Width, 2);
    ASSERT_EQ(intensity.Height, 3);
    const float left[] = {2, 5, 1, 4, 0, 3};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(intensity.Data[i], left[i]);
    EXPECT_EQ(colour.Data[0], 20.0f);
    EXPECT_EQ(colour.Data[2], 22.0f);
    EXPECT_TRUE(colour.IsCompact());

    // The first turn left both planes 2 x 3, so they are filled afresh before turning the other
    // way.
    Pattern(colour, intensity, 3, 2);
    TurnPlanes(colour, intensity, false);
    const float right[] = {3, 0, 4, 1, 5, 2};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(intensity.Data[i], right[i]);
}

TEST(Turn, FourLeftTurnsAndLeftThenRightRestoreThePicture) {
    TUniversalBmpBase<float> colour, intensity, colour0, intensity0;
    // 5 x 3 is not square, so a turn that mixes up width and height shows.
    Pattern(colour, intensity, 5, 3);
    Pattern(colour0, intensity0, 5, 3);
    for (int i = 0; i < 4; ++i) TurnPlanes(colour, intensity, true);
    EXPECT_EQ(std::memcmp(colour.Data, colour0.Data, colour0.ByteCount()), 0);
    EXPECT_EQ(std::memcmp(intensity.Data, intensity0.Data, intensity0.ByteCount()), 0);
    TurnPlanes(colour, intensity, true);
    TurnPlanes(colour, intensity, false);
    EXPECT_EQ(colour.Width, 5);
    EXPECT_EQ(std::memcmp(colour.Data, colour0.Data, colour0.ByteCount()), 0);
}

TEST(Turn, EmptyPlanesStayEmpty) {
    TUniversalBmpBase<float> colour, intensity;
    TurnPlanes(colour, intensity, true);
    EXPECT_EQ(colour.Width, 0);
    EXPECT_EQ(intensity.Width, 0);
}

TEST(Subsample, PlanesGetTheNewSize) {
    TUniversalBmpBase<float> colour, intensity;
    Pattern(colour, intensity, 40, 30);
    // Constants replace the pattern because their resampled value is known in advance.
    for (int i = 0; i < 40 * 30; ++i) {
        intensity.Data[i] = -1.5f;
        for (int c = 0; c < 3; ++c) colour.Data[3 * i + c] = 0.5f;
    }
    SubsamplePlanes(colour, intensity, 20, 15);
    ASSERT_EQ(colour.Width, 20);
    ASSERT_EQ(intensity.Height, 15);
    EXPECT_FALSE(colour.NotOwned);
    EXPECT_NEAR(intensity.Data[7], -1.5f, 0.01f);  // constant stays constant up to weight truncation
    EXPECT_NEAR(colour.Data[11], 0.5f, 0.01f);
}

}  // namespace
