// Saving the preview straight from the planes (the command line's save): the file that rendering
// the window's bitmap and saving it writes, in both looks and both formats, on any thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include "JpegFixtures.h"
#include "core/Rec709.h"
#include "output/ImageWriters.h"
#include "pipeline/NaturalPipeline.h"
#include "pipeline/PreviewPipeline.h"
#include "planes/FloatErrors.h"
#include "planes/ThreadCount.h"

namespace morvik {
namespace {

using test::ReadBytes;
using test::TTempDir;

// A picture of three JPEG bands and rows padded in a bitmap: colour ratios or radiance that vary
// from pixel to pixel, a log luminance with a ramp and detail, and a smoother base of it.
constexpr int Width = 301, Height = 530;

float Wave(int x, int y, int c) { return 0.5f + 0.45f * std::sin(0.13f * float(x) + 0.07f * float(y) + 2.1f * float(c)); }

struct TPlanes {
    TUniversalBmpBase<float> colour, intensity;
    BilateralFilteredIntensity filter;

    explicit TPlanes(bool radiance) {
        colour.Allocate(Width, Height, 3, 0, 0);
        intensity.Allocate(Width, Height, 1, 0, 0);
        filter.Filtered.Allocate(Width, Height, 1, 0, 0);
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x) {
                const std::size_t p = std::size_t(y) * Width + std::size_t(x);
                const float ramp = 8.0f * float(x + y) / float(Width + Height) - 4.0f;
                float* rgb = colour.Data + 3 * p;
                for (int c = 0; c < 3; ++c) rgb[c] = Wave(x, y, c) * (radiance ? std::exp2(ramp) : 1.0f);
                intensity.Data[p] = radiance ? std::log2(Rec709Luminance(rgb)) : ramp + 0.3f * Wave(y, x, 0);
                filter.Filtered.Data[p] = 0.8f * ramp;
            }
        filter.Gamma = 0.7f;
        filter.Strength = 0.4f;
        filter.SaturationDark = 0.1f;  // a new window's saturation bars: the dark/bright blend runs
    }
};

// The file SavePicture writes of a bitmap.
std::vector<unsigned char> SavedBytes(const TBitmap24& bitmap, const TTempDir& dir, const std::string& name) {
    EXPECT_TRUE(SavePicture(bitmap, dir.File("bitmap-" + name)));
    return ReadBytes(dir.File("bitmap-" + name));
}

TEST(SavePreview, WritesTheFileOfTheRenderedBitmapAndConsumesTheRatios) {
    TTempDir dir;
    for (const bool mantiuk : {false, true})
        for (const char* name : {"out.jpg", "out.bmp"}) {
            SCOPED_TRACE(::testing::Message() << "Mantiuk " << mantiuk << ", " << name);
            TPlanes planes(false);
            TBitmap24 bitmap;
            RenderPreview(planes.filter, planes.colour, planes.intensity, mantiuk, bitmap);
            const std::vector<unsigned char> expected = SavedBytes(bitmap, dir, name);
            TUniversalBmpBase<float> ratios;
            ratios.CopyFrom(planes.colour);
            for (const int n : {1, 2, 3}) {
                const test::TThreadCount count(n);
                std::copy(ratios.Data, ratios.Data + 3 * std::size_t(Width) * Height, planes.colour.Data);
                double renderSeconds = -1;
                ASSERT_TRUE(SavePreview(planes.filter, planes.colour, planes.intensity, mantiuk, dir.File(name),
                                        renderSeconds));
                EXPECT_GE(renderSeconds, 0.0);
                EXPECT_EQ(ReadBytes(dir.File(name)), expected) << n << " threads";
            }
            EXPECT_NE(std::memcmp(planes.colour.Data, ratios.Data, sizeof(float) * 3 * Width * Height), 0);
        }
}

// A render that fails (a uniform grey picture with a colour factor: no range to stretch) raises
// before the file is looked at: no file is made.
TEST(SavePreview, AFailedRenderMakesNoFile) {
    TTempDir dir;
    TPlanes planes(false);
    for (std::size_t p = 0; p < std::size_t(Width) * Height; ++p) {
        planes.intensity.Data[p] = planes.filter.Filtered.Data[p] = 0.5f;
        for (int c = 0; c < 3; ++c) planes.colour.Data[3 * p + std::size_t(c)] = 1.0f;
    }
    for (const char* name : {"grey.jpg", "grey.bmp"}) {
        double renderSeconds = -1;
        EXPECT_THROW(SavePreview(planes.filter, planes.colour, planes.intensity, false, dir.File(name), renderSeconds),
                     EZeroDivide);
        EXPECT_FALSE(std::filesystem::exists(dir.File(name))) << name;
    }
}

TEST(SaveNaturalPreview, WritesTheFileOfTheRenderedBitmap) {
    TTempDir dir;
    const TPlanes planes(true);
    TNaturalLook look;
    look.Contrast = 1.2f;
    look.SaturationDark = 0.8f;
    for (const char* name : {"out.jpg", "out.bmp"}) {
        SCOPED_TRACE(name);
        TBitmap24 bitmap;
        RenderNaturalPreview(look, planes.colour, planes.intensity, planes.filter, bitmap);
        const std::vector<unsigned char> expected = SavedBytes(bitmap, dir, name);
        for (const int n : {1, 2, 3}) {
            const test::TThreadCount count(n);
            double renderSeconds = -1;
            ASSERT_TRUE(SaveNaturalPreview(look, planes.colour, planes.intensity, planes.filter, dir.File(name),
                                           renderSeconds));
            EXPECT_GE(renderSeconds, 0.0);
            EXPECT_EQ(ReadBytes(dir.File(name)), expected) << n << " threads";
        }
    }
}

}  // namespace
}  // namespace morvik
