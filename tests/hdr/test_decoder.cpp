// Decoding exposures: what the decoder delivers, and how every kind of bad input is refused.
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "JpegFixtures.h"
#include "hdr/JpegDecoder.h"
#include "hdr/MergeExposures.h"

namespace morvik {
namespace {

using test::EncodeFixture;
using test::FindMarker;
using test::FlatPixels;
using test::TTempDir;

// A 32 x 24 picture with detail in every block, so that its entropy-coded data is long.
std::vector<unsigned char> TexturedPixels(int width, int height) {
    std::vector<unsigned char> p(std::size_t(width) * std::size_t(height) * 3);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<unsigned char>((i * 37 + i / 7) % 251);
    return p;
}

std::vector<unsigned char> Textured() { return EncodeFixture(32, 24, TexturedPixels(32, 24), JCS_RGB, 90, JCS_YCbCr); }

std::size_t EntropyStart(const std::vector<unsigned char>& jpeg) {
    const std::size_t sos = FindMarker(jpeg, 0xDA);
    return sos + 2 + (std::size_t(jpeg[sos + 2]) << 8 | jpeg[sos + 3]);
}

// Sets the frame size that the SOF0 header declares.
std::vector<unsigned char> WithDeclaredSize(std::vector<unsigned char> jpeg, int width, int height) {
    const std::size_t sof = FindMarker(jpeg, 0xC0);
    jpeg[sof + 5] = static_cast<unsigned char>(height >> 8);
    jpeg[sof + 6] = static_cast<unsigned char>(height);
    jpeg[sof + 7] = static_cast<unsigned char>(width >> 8);
    jpeg[sof + 8] = static_cast<unsigned char>(width);
    return jpeg;
}

std::vector<unsigned char> Cut(const std::vector<unsigned char>& jpeg, std::size_t length) {
    return std::vector<unsigned char>(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(length));
}

TEST(JpegDecoder, GreyscaleGivesThreeEqualSamples) {
    TTempDir dir;
    const std::vector<unsigned char> grey = {0, 10, 20, 128, 250, 255};
    const std::string file = dir.Write("grey.jpg", EncodeFixture(3, 2, grey, JCS_GRAYSCALE));
    TUniversalBmpBase<unsigned char> rgb;
    DecodeJpegFile(file, rgb);
    ASSERT_EQ(rgb.Width, 3);
    ASSERT_EQ(rgb.Height, 2);
    EXPECT_EQ(rgb.Channels, 3);
    EXPECT_TRUE(rgb.IsCompact());
    for (int i = 0; i < 6; ++i) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(rgb.Data[3 * i + c], grey[std::size_t(i)]) << "pixel " << i;
    }
}

TEST(JpegDecoder, CameraStyleFileDecodesAtFullSizeInRgbOrder) {
    // Chroma-subsampled YCbCr, as cameras write it: a red top half over a blue bottom half.
    std::vector<unsigned char> pixels = FlatPixels(20, 16, 220, 30, 20);
    for (std::size_t i = 20 * 8 * 3; i < pixels.size(); i += 3) {
        pixels[i] = 10;
        pixels[i + 1] = 40;
        pixels[i + 2] = 230;
    }
    const std::vector<unsigned char> jpeg = EncodeFixture(20, 16, pixels, JCS_RGB, 95, JCS_YCbCr);
    TUniversalBmpBase<unsigned char> rgb;
    DecodeJpegMemory(jpeg.data(), jpeg.size(), "memory", rgb);
    ASSERT_EQ(rgb.Width, 20);
    ASSERT_EQ(rgb.Height, 16);
    const unsigned char* top = rgb.Pixel(10, 2);
    const unsigned char* bottom = rgb.Pixel(10, 13);
    EXPECT_NEAR(top[0], 220, 4);
    EXPECT_NEAR(top[2], 20, 4);
    EXPECT_NEAR(bottom[0], 10, 4);
    EXPECT_NEAR(bottom[2], 230, 4);
}

TEST(JpegDecoder, DataCutShortInsideTheScanIsFilledInByTheDecoder) {
    // libjpeg's own behaviour is kept: missing entropy data is a warning, the rest of the
    // picture is filled in and the decode succeeds at the declared size.
    const std::vector<unsigned char> full = Textured();
    const std::vector<unsigned char> cut = Cut(full, EntropyStart(full) + 20);
    TUniversalBmpBase<unsigned char> rgb;
    DecodeJpegMemory(cut.data(), cut.size(), "cut", rgb);
    EXPECT_EQ(rgb.Width, 32);
    EXPECT_EQ(rgb.Height, 24);
}

TEST(JpegDecoder, FrameWithoutRowsIsAnEmptyPicture) {
    const std::vector<unsigned char> jpeg = WithDeclaredSize(EncodeFixture(8, 8, FlatPixels(8, 8, 1, 2, 3)), 8, 0);
    TUniversalBmpBase<unsigned char> rgb;
    rgb.Allocate(4, 4, 3, 0, 0);
    DecodeJpegMemory(jpeg.data(), jpeg.size(), "empty", rgb);
    EXPECT_EQ(rgb.Width, 0);
    EXPECT_EQ(rgb.Height, 0);
    EXPECT_EQ(rgb.Data, nullptr);
}

struct TBadInput {
    const char* Name;
    // Makes the bad file in `dir` and returns its path.
    std::function<std::string(const TTempDir& dir)> Make;
};

std::string WriteTo(const TTempDir& dir, const std::vector<unsigned char>& bytes) { return dir.Write("bad.jpg", bytes); }

std::vector<unsigned char> CmykFixture(J_COLOR_SPACE stored) {
    std::vector<unsigned char> cmyk(8 * 8 * 4, 100);
    return EncodeFixture(8, 8, cmyk, JCS_CMYK, 90, stored);
}

// Overwrites entropy-coded data with a marker that has no business there.
std::vector<unsigned char> WithStrayMarker(unsigned char code) {
    std::vector<unsigned char> jpeg = Textured();
    const std::size_t at = EntropyStart(jpeg) + 10;
    jpeg[at] = 0xFF;
    jpeg[at + 1] = code;
    return jpeg;
}

const TBadInput BadInputs[] = {
    {"missing file", [](const TTempDir& dir) { return dir.File("no-such.jpg"); }},
    {"directory",
     [](const TTempDir& dir) {
         const std::string path = dir.File("folder.jpg");
         ::mkdir(path.c_str(), 0755);
         return path;
     }},
    {"zero bytes", [](const TTempDir& dir) { return WriteTo(dir, {}); }},
    {"random bytes",
     [](const TTempDir& dir) {
         std::mt19937 random(7);
         std::vector<unsigned char> bytes(3000);
         for (auto& b : bytes) b = static_cast<unsigned char>(random());
         return WriteTo(dir, bytes);
     }},
    {"only the start marker", [](const TTempDir& dir) { return WriteTo(dir, Cut(Textured(), 2)); }},
    {"cut inside the quantisation table",
     [](const TTempDir& dir) { return WriteTo(dir, Cut(Textured(), FindMarker(Textured(), 0xDB) + 30)); }},
    {"cut inside the frame header",
     [](const TTempDir& dir) { return WriteTo(dir, Cut(Textured(), FindMarker(Textured(), 0xC0) + 8)); }},
    {"cut before the scan",
     [](const TTempDir& dir) { return WriteTo(dir, Cut(Textured(), FindMarker(Textured(), 0xDA))); }},
    {"cut inside the scan header",
     [](const TTempDir& dir) { return WriteTo(dir, Cut(Textured(), FindMarker(Textured(), 0xDA) + 5)); }},
    {"second frame header inside the entropy data", [](const TTempDir& dir) { return WriteTo(dir, WithStrayMarker(0xC0)); }},
    {"start marker inside the entropy data", [](const TTempDir& dir) { return WriteTo(dir, WithStrayMarker(0xD8)); }},
    {"CMYK", [](const TTempDir& dir) { return WriteTo(dir, CmykFixture(JCS_CMYK)); }},
    {"YCCK", [](const TTempDir& dir) { return WriteTo(dir, CmykFixture(JCS_YCCK)); }},
    {"declares 65500 x 65500",
     [](const TTempDir& dir) {
         return WriteTo(dir, WithDeclaredSize(EncodeFixture(8, 8, FlatPixels(8, 8, 9, 9, 9)), 65500, 65500));
     }},
};

TEST(JpegDecoder, BadInputsRaiseAnErrorNamingTheFileAndKeepEveryPlane) {
    for (const TBadInput& bad : BadInputs) {
        SCOPED_TRACE(bad.Name);
        TTempDir dir;
        const std::string badFile = bad.Make(dir);
        const std::string goodFile = dir.Write("good.jpg", EncodeFixture(8, 8, FlatPixels(8, 8, 90, 90, 90)));

        // The decoder alone keeps the previous picture of its plane.
        TUniversalBmpBase<unsigned char> rgb;
        rgb.Allocate(2, 1, 3, 0, 0);
        std::memset(rgb.Data, 0x5A, rgb.ByteCount());
        unsigned char* const before = rgb.Data;
        try {
            DecodeJpegFile(badFile, rgb);
            ADD_FAILURE() << "DecodeJpegFile accepted the file";
        } catch (const EJpegError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(badFile), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
        EXPECT_EQ(rgb.Data, before);
        EXPECT_EQ(rgb.Width, 2);
        EXPECT_EQ(rgb.Data[5], 0x5A);

        // The merge lets the error out and leaves its output alone.
        TUniversalBmpBase<float> output;
        output.Allocate(1, 1, 3, 0, 0);
        output.Data[0] = output.Data[1] = output.Data[2] = 42.0f;
        float* const previous = output.Data;
        EXPECT_THROW(MergeExposures({badFile, goodFile}, output, 2.0f, 3.3f), EJpegError);
        EXPECT_EQ(output.Data, previous);
        EXPECT_EQ(output.Width, 1);
        EXPECT_EQ(output.Data[1], 42.0f);
    }
}

}  // namespace
}  // namespace morvik
