// Decoding exposures: what the decoder delivers, and how every kind of bad input is refused.
#include <omp.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "BadExposures.h"
#include "JpegFixtures.h"
#include "WholeFileDecoding.h"
#include "hdr/JpegDecoder.h"
#include "hdr/MergeExposures.h"
#include "planes/ThreadCount.h"

namespace morvik {
namespace {

using test::EncodeFixture;
using test::FindMarker;
using test::FlatPixels;
using test::TTempDir;
using test::BadExposures;
using test::Cut;
using test::DecodeJpegFile;
using test::EntropyStart;
using test::Textured;
using test::TBadExposure;
using test::WithDeclaredSize;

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

// The JFIF segment that libjpeg writes first: FF E0, its length, "JFIF\0", the major revision.
std::size_t JfifSegment(const std::vector<unsigned char>& jpeg) {
    const std::size_t app0 = FindMarker(jpeg, 0xE0);
    if (app0 != 2 || std::memcmp(jpeg.data() + app0 + 4, "JFIF", 5) != 0) throw std::logic_error("no JFIF segment first");
    return app0;
}

std::vector<unsigned char> WithSegmentFirst(std::vector<unsigned char> jpeg, unsigned char code,
                                            const std::vector<unsigned char>& payload) {
    std::vector<unsigned char> segment = {0xFF, code, static_cast<unsigned char>((payload.size() + 2) >> 8),
                                          static_cast<unsigned char>(payload.size() + 2)};
    segment.insert(segment.end(), payload.begin(), payload.end());
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

// Decodes `file` alone and merges it on one thread and in bands; each must give `expected`.
void ExpectLoadsAs(const std::string& file, const TUniversalBmpBase<unsigned char>& expected,
                   const TUniversalBmpBase<float>& expectedColour, const TUniversalBmpBase<float>& expectedIntensity) {
    TUniversalBmpBase<unsigned char> rgb;
    ASSERT_NO_THROW(DecodeJpegFile(file, rgb));
    ASSERT_EQ(rgb.ByteCount(), expected.ByteCount());
    EXPECT_EQ(std::memcmp(rgb.Data, expected.Data, rgb.ByteCount()), 0);
    for (const int threads : {1, 16}) {  // 16: the file is decoded in bands
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        TUniversalBmpBase<float> colour, intensity;
        std::int32_t result = -1;
        EXPECT_NO_THROW(result = MergeExposuresWithLogIntensity({file}, colour, intensity, 2.0f, 3.3f));
        omp_set_num_threads(omp_get_num_procs());
        ASSERT_EQ(result, 0);
        ASSERT_EQ(colour.ByteCount(), expectedColour.ByteCount());
        EXPECT_EQ(std::memcmp(colour.Data, expectedColour.Data, colour.ByteCount()), 0);
        EXPECT_EQ(std::memcmp(intensity.Data, expectedIntensity.Data, intensity.ByteCount()), 0);
    }
}

// Oddities that libjpeg warns about, or silently skips, without any effect on the picture's
// data: such a file loads, on one thread and in bands, and gives the pixels of the plain file.
TEST(JpegDecoder, WarningsThatSayNothingOfThePictureDataAreHarmless) {
    const int width = 320, height = 240;  // large enough for the load to decode it in bands
    const std::vector<unsigned char> plain =
        EncodeFixture(width, height, test::TexturedPixels(width, height), JCS_RGB, 90, JCS_YCbCr, {2, 2, 0, false});
    struct TCase {
        const char* Name;
        std::function<std::vector<unsigned char>()> Make;
    };
    const TCase cases[] = {
        {"JFIF revision 2.01",
         [&] {
             std::vector<unsigned char> jpeg = plain;
             jpeg[JfifSegment(jpeg) + 9] = 2;
             return jpeg;
         }},
        {"Adobe segment with an unknown colour transform instead of JFIF",
         [&] {
             std::vector<unsigned char> jpeg = plain;
             const std::size_t app0 = JfifSegment(jpeg);
             const std::size_t length = std::size_t(jpeg[app0 + 2]) << 8 | jpeg[app0 + 3];
             jpeg.erase(jpeg.begin() + std::ptrdiff_t(app0), jpeg.begin() + std::ptrdiff_t(app0 + 2 + length));
             // "Adobe", version 100, two flag words, transform 7 (0 and 1 are the known ones)
             return WithSegmentFirst(jpeg, 0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 7});
         }},
        {"unknown application segment", [&] { return WithSegmentFirst(plain, 0xE9, {'x', 'y', 'z', 0, 1, 2, 3}); }},
    };
    TTempDir dir;
    const std::string plainFile = dir.Write("plain.jpg", plain);
    TUniversalBmpBase<unsigned char> expected;
    DecodeJpegFile(plainFile, expected);
    TUniversalBmpBase<float> expectedColour, expectedIntensity;
    ASSERT_EQ(MergeExposuresWithLogIntensity({plainFile}, expectedColour, expectedIntensity, 2.0f, 3.3f), 0);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ExpectLoadsAs(dir.Write("odd.jpg", c.Make()), expected, expectedColour, expectedIntensity);
    }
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

TEST(JpegDecoder, BadInputsRaiseAnErrorNamingTheFileAndKeepEveryPlane) {
    for (const TBadExposure& bad : BadExposures) {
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
            EXPECT_NE(message.find(bad.Problem), std::string::npos) << message;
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

// Every band of a file of one scan, wherever it starts and ends, holds exactly the rows that a
// decoding from the top gives: for each sampling of the colour (and greyscale), with restart
// markers, at sizes that are no whole number of MCUs.
// A file of many megabytes is read by several threads in pieces: the picture is that of its
// bytes decoded from memory, on one thread or several.
TEST(JpegFileReader, AFileReadInPiecesGivesThePictureOfItsBytes) {
    const int width = 1200, height = 800;
    std::vector<unsigned char> noise(std::size_t(width) * height * 3);
    std::mt19937 random(7);
    for (unsigned char& v : noise) v = static_cast<unsigned char>(random());
    const std::vector<unsigned char> jpeg = EncodeFixture(width, height, noise, JCS_RGB, 100);
    ASSERT_GT(jpeg.size(), std::size_t(3) << 20);  // several of the reading's pieces of 512 KiB
    TTempDir dir;
    const std::string file = dir.Write("large.jpg", jpeg);
    TUniversalBmpBase<unsigned char> expected;
    DecodeJpegMemory(jpeg.data(), jpeg.size(), file, expected);
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const test::TThreadCount count(threads);
        TJpegFileReader reader(file);
        reader.CheckDecodable();
        TUniversalBmpBase<unsigned char> picture;
        reader.Decode(picture);
        ASSERT_EQ(picture.Width, width);
        ASSERT_EQ(picture.Height, height);
        EXPECT_EQ(std::memcmp(picture.Data, expected.Data, std::size_t(width) * height * 3), 0);
    }
}

TEST(JpegFileReader, BandsGiveExactlyTheRowsOfADecodingFromTheTop) {
    struct TCase {
        const char* Name;
        J_COLOR_SPACE Space;
        test::TFixtureLayout Layout;
    };
    const TCase cases[] = {
        {"4:4:4", JCS_RGB, {1, 1, 0, false}},      {"4:2:2", JCS_RGB, {2, 1, 0, false}},
        {"4:2:0", JCS_RGB, {2, 2, 0, false}},      {"4:4:0", JCS_RGB, {1, 2, 0, false}},
        {"4:1:1", JCS_RGB, {4, 1, 0, false}},      {"4:2:0, restarts", JCS_RGB, {2, 2, 1, false}},
        {"greyscale", JCS_GRAYSCALE, {1, 1, 0, false}},
    };
    const int width = 83, height = 77;
    TTempDir dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const bool grey = c.Space == JCS_GRAYSCALE;
        std::vector<unsigned char> pixels = test::TexturedPixels(width, height);
        if (grey) {
            std::vector<unsigned char> g(std::size_t(width) * height);
            for (std::size_t i = 0; i < g.size(); ++i) g[i] = pixels[3 * i + 1];
            pixels = g;
        }
        const std::string file = dir.Write("band.jpg", EncodeFixture(width, height, pixels, c.Space, 90,
                                                                    grey ? JCS_UNKNOWN : JCS_YCbCr, c.Layout));
        TUniversalBmpBase<unsigned char> whole;
        DecodeJpegFile(file, whole);
        TJpegFileReader reader(file);
        reader.CheckDecodable();
        ASSERT_TRUE(reader.DecodesInBands());
        for (const auto& [first, end] : std::vector<std::pair<int, int>>{{0, 1}, {0, 16}, {1, 2}, {7, 9}, {15, 17},
                                                                          {16, 32}, {31, 50}, {40, 77}, {76, 77}}) {
            TUniversalBmpBase<unsigned char> band;
            band.Allocate(width, height, 3, 0, 0);
            std::memset(band.Data, 0xA5, band.ByteCount());
            std::int32_t reported = first;
            ASSERT_TRUE(reader.DecodeBand(band, first, end, [&](std::int32_t rows) {
                EXPECT_GT(rows, reported);
                reported = rows;
                return true;
            })) << first << " .. " << end;
            EXPECT_EQ(reported, end);
            const std::size_t rowBytes = std::size_t(width) * 3;
            EXPECT_EQ(std::memcmp(band.Row(first), whole.Row(first), rowBytes * std::size_t(end - first)), 0)
                << "rows " << first << " .. " << end;
        }
    }
}

// A band that meets data the decoder would have to fill in, or that is told to stop, reports that
// it is not complete; a progressive file is not decoded in bands at all.
TEST(JpegFileReader, BandsRefuseTroubleAndProgressiveFiles) {
    TTempDir dir;
    const int width = 64, height = 64;
    const std::vector<unsigned char> pixels = test::TexturedPixels(width, height);
    const std::vector<unsigned char> good = EncodeFixture(width, height, pixels, JCS_RGB, 90, JCS_YCbCr, {2, 2, 0, false});
    TUniversalBmpBase<unsigned char> band;
    band.Allocate(width, height, 3, 0, 0);
    const auto always = [](std::int32_t) { return true; };

    TJpegFileReader cut(dir.Write("cut.jpg", Cut(good, EntropyStart(good) + (good.size() - EntropyStart(good)) / 2)));
    cut.CheckDecodable();
    EXPECT_TRUE(cut.DecodesInBands());
    EXPECT_TRUE(cut.DecodeBand(band, 0, 8, always));     // above the cut: the file's own data
    EXPECT_FALSE(cut.DecodeBand(band, 48, 64, always));  // below it: data the decoder fills in

    // A second frame header after the picture's data: only reading on to the end finds it.
    std::vector<unsigned char> twoFrames(good.begin(), good.end() - 2);  // without its EOI
    const std::size_t sof = FindMarker(good, 0xC0);
    const std::size_t sofLength = std::size_t(good[sof + 2]) << 8 | good[sof + 3];
    twoFrames.insert(twoFrames.end(), good.begin() + std::ptrdiff_t(sof), good.begin() + std::ptrdiff_t(sof + 2 + sofLength));
    twoFrames.insert(twoFrames.end(), {0xFF, 0xD9});
    const std::string twoFramesFile = dir.Write("two-frames.jpg", twoFrames);
    TUniversalBmpBase<unsigned char> whole;
    EXPECT_THROW(DecodeJpegFile(twoFramesFile, whole), EJpegError);
    TJpegFileReader trailing(twoFramesFile);
    trailing.CheckDecodable();
    EXPECT_TRUE(trailing.DecodeBand(band, 0, 32, always));
    EXPECT_FALSE(trailing.DecodeBand(band, 32, 64, always));

    TJpegFileReader stopped(dir.Write("good.jpg", good));
    stopped.CheckDecodable();
    EXPECT_FALSE(stopped.DecodeBand(band, 0, 64, [](std::int32_t rows) { return rows < 32; }));
    EXPECT_TRUE(stopped.DecodeBand(band, 0, 64, always));

    TJpegFileReader progressive(
        dir.Write("progressive.jpg", EncodeFixture(width, height, pixels, JCS_RGB, 90, JCS_YCbCr, {2, 2, 0, true})));
    progressive.CheckDecodable();
    EXPECT_FALSE(progressive.DecodesInBands());
}

}  // namespace
}  // namespace morvik
