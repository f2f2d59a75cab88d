// The HDR files of the radiance: the Radiance RGBE writer, read back by a reader written here from
// the format's description; the OpenEXR writer, read back by OpenEXR's own reader and opened by
// exrheader; and the export that chooses between them and writes the file as the picture saves do.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <omp.h>

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfCompressionAttribute.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfInputFile.h>

#include "FileSizeLimit.h"
#include "core/CpuFeatures.h"
#include "SaverProcess.h"
#include "hdr/JpegFixtures.h"
#include "output/ExrRle.h"
#include "output/HdrExport.h"
#include "planes/UniversalBmp.h"

namespace morvik {
namespace {

using test::ReadBytes;
using test::TFileSizeLimit;
using test::TTempDir;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Infinity = std::numeric_limits<float>::infinity();

std::vector<unsigned char> AsVector(const TUninitialisedBytes& bytes) { return {bytes.begin(), bytes.end()}; }

// A generator of the same numbers everywhere.
class TRandom {
public:
    explicit TRandom(std::uint32_t seed) : State_(seed * 2654435761u + 12345u) {}
    std::uint32_t Next() {
        State_ ^= State_ << 13;
        State_ ^= State_ >> 17;
        State_ ^= State_ << 5;
        return State_;
    }
    double Unit() { return double(Next()) / 4294967296.0; }  // [0, 1)

private:
    std::uint32_t State_;
};

// A compact radiance plane whose samples are spread evenly in log over [2^lo, 2^hi).
void RandomRadiance(TFloatPlane& plane, int width, int height, int lo, int hi, std::uint32_t seed) {
    plane.Allocate(width, height, 3, 0, 0);
    TRandom random(seed);
    for (std::size_t i = 0; i < plane.ElementCount(); ++i)
        plane.Data[i] = float(std::exp2(lo + (hi - lo) * random.Unit()));
}

void ConstantRadiance(TFloatPlane& plane, int width, int height, float r, float g, float b) {
    plane.Allocate(width, height, 3, 0, 0);
    for (std::size_t i = 0; i < plane.ElementCount(); i += 3) {
        plane.Data[i] = r;
        plane.Data[i + 1] = g;
        plane.Data[i + 2] = b;
    }
}

// What a reader does with a sample the writers take as 0.
float Usable(float c) { return std::isfinite(c) && c > 0 ? c : 0.0f; }

// ---- A Radiance picture reader, from the format's description --------------------------------

struct TRadiancePicture {
    std::vector<std::string> HeaderLines;  // from "#?RADIANCE" to the line before the blank one
    int Width = 0;
    int Height = 0;
    std::vector<TRgbe> Pixels;   // row by row, top row first
    int RunLengthLines = 0;      // scan lines stored run-length encoded
    std::size_t PixelBytes = 0;  // bytes after the resolution line
};

// Reads a whole file and raises std::runtime_error at the first thing the format does not allow
// (or that this writer never writes: the old run-length code of repeated pixels 1 1 1 n).
TRadiancePicture ReadRadiance(const TUninitialisedBytes& file) {
    TRadiancePicture picture;
    std::size_t at = 0;
    auto line = [&]() {
        const auto* begin = file.data() + at;
        const auto* end = static_cast<const unsigned char*>(std::memchr(begin, '\n', file.size() - at));
        if (end == nullptr) throw std::runtime_error("unterminated header line");
        at += std::size_t(end - begin) + 1;
        return std::string(begin, end);
    };
    for (std::string text = line(); !text.empty(); text = line()) picture.HeaderLines.push_back(text);
    if (picture.HeaderLines.empty() || picture.HeaderLines[0] != "#?RADIANCE") throw std::runtime_error("no magic line");
    char ySign = 0, xSign = 0, yAxis = 0, xAxis = 0;
    const std::string resolution = line();
    if (std::sscanf(resolution.c_str(), "%cY %d %cX %d", &ySign, &picture.Height, &xSign, &picture.Width) != 4 ||
        ySign != '-' || xSign != '+')
        throw std::runtime_error("unexpected resolution line: " + resolution);
    (void)yAxis;
    (void)xAxis;
    const std::size_t pixelStart = at;
    const int w = picture.Width;
    picture.Pixels.resize(std::size_t(w) * std::size_t(picture.Height));
    auto byte = [&]() {
        if (at >= file.size()) throw std::runtime_error("the file ends inside the pixels");
        return file[at++];
    };
    for (int y = 0; y < picture.Height; ++y) {
        TRgbe* row = picture.Pixels.data() + std::size_t(y) * std::size_t(w);
        const bool encodable = w >= 8 && w <= 32767;
        if (encodable && at + 4 <= file.size() && file[at] == 2 && file[at + 1] == 2 && (file[at + 2] & 0x80) == 0) {
            at += 2;
            const int length = byte() << 8;
            if ((length | byte()) != w) throw std::runtime_error("scan line length differs from the width");
            ++picture.RunLengthLines;
            for (int component = 0; component < 4; ++component) {
                for (int x = 0; x < w;) {
                    const int count = byte();
                    if (count == 0) throw std::runtime_error("count 0");
                    const int n = count > 128 ? count - 128 : count;
                    if (x + n > w) throw std::runtime_error("a run goes past the end of the line");
                    if (count > 128) {
                        const unsigned char value = byte();
                        for (int i = 0; i < n; ++i) (&row[x + i].R)[component] = value;
                    } else {
                        for (int i = 0; i < n; ++i) (&row[x + i].R)[component] = byte();
                    }
                    x += n;
                }
            }
        } else {
            for (int x = 0; x < w; ++x) {
                row[x].R = byte();
                row[x].G = byte();
                row[x].B = byte();
                row[x].E = byte();
                if (row[x].R == 1 && row[x].G == 1 && row[x].B == 1) throw std::runtime_error("old-style run");
            }
        }
    }
    if (at != file.size()) throw std::runtime_error("bytes after the last scan line");
    picture.PixelBytes = file.size() - pixelStart;
    return picture;
}

// A mantissa read back: the middle of the step it stands for.
double Decoded(unsigned char mantissa, unsigned char exponent) {
    return exponent == 0 ? 0.0 : (mantissa + 0.5) * std::ldexp(1.0, exponent - 136);
}

// ---- Radiance RGBE ---------------------------------------------------------------------------

TEST(RgbeWriter, PixelsOfKnownColours) {
    struct TCase {
        const char* What;
        float R, G, B;
        TRgbe Expected;
    };
    const TCase cases[] = {
        {"one, a half, a quarter", 1.0f, 0.5f, 0.25f, {128, 64, 32, 129}},
        {"the largest mantissa", 0.0f, 0.0f, 255.0f / 256.0f, {0, 0, 255, 128}},
        {"black", 0.0f, 0.0f, 0.0f, {0, 0, 0, 0}},
        {"NaN, negative and infinite components are black", NaN, -1.0f, Infinity, {0, 0, 0, 0}},
        {"a negative component is 0 beside others", -5.0f, 3.0f, 1.0f, {0, 192, 64, 130}},
        {"too bright: clamped to 255 * 2^119", 3e38f, 1e38f, 0.0f, {255, 150, 0, 255}},
        {"the smallest normal float", 0x1p-126f, 0.0f, 0.0f, {128, 0, 0, 3}},
        {"a subnormal with exponent byte 1", 0x1.8p-128f, 0.0f, 0.0f, {192, 0, 0, 1}},
        {"below 2^-128: black", 0x1p-129f, 0x1p-130f, 0.0f, {0, 0, 0, 0}},
    };
    for (const TCase& c : cases) {
        const TRgbe got = RgbeOf(c.R, c.G, c.B);
        EXPECT_EQ((std::vector<int>{got.R, got.G, got.B, got.E}),
                  (std::vector<int>{c.Expected.R, c.Expected.G, c.Expected.B, c.Expected.E}))
            << c.What;
    }
}

TEST(RgbeWriter, HeaderNamesTheFormatAndTheSize) {
    TFloatPlane radiance;
    ConstantRadiance(radiance, 21, 5, 1, 1, 1);
    const TUninitialisedBytes file = EncodeRgbe(radiance);
    const std::string text(file.begin(), file.end());
    EXPECT_EQ(text.rfind("#?RADIANCE\n", 0), 0u);
    EXPECT_NE(text.find("\nFORMAT=32-bit_rle_rgbe\n"), std::string::npos);
    EXPECT_NE(text.find("\n\n-Y 5 +X 21\n"), std::string::npos);
}

// Every width class, from a single pixel to past the longest encodable line, with random data
// over 40 EV: every pixel reads back as RgbeOf coded it, each component within one step of the
// exponent it shares, and only lines 8 to 32767 wide are run-length encoded.
TEST(RgbeWriter, ReadsBackWithinOneMantissaStep) {
    const std::pair<int, int> sizes[] = {{1, 3}, {7, 4}, {8, 4}, {9, 3}, {200, 30}, {32767, 2}, {32768, 2}, {40000, 1}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        TFloatPlane radiance;
        RandomRadiance(radiance, width, height, -20, 20, std::uint32_t(width));
        radiance.Data[0] = NaN;  // taken as 0
        const TRadiancePicture picture = ReadRadiance(EncodeRgbe(radiance));
        ASSERT_EQ(picture.Width, width);
        ASSERT_EQ(picture.Height, height);
        const bool encodable = width >= 8 && width <= 32767;
        EXPECT_EQ(picture.RunLengthLines, encodable ? height : 0);
        double worst = 0;  // error in steps of the shared exponent
        int differing = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const float* p = radiance.Pixel(x, y);
                const TRgbe read = picture.Pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
                const TRgbe coded = RgbeOf(p[0], p[1], p[2]);
                differing += read.R != coded.R || read.G != coded.G || read.B != coded.B || read.E != coded.E;
                const double step = std::ldexp(1.0, read.E - 136);
                const unsigned char mantissas[3] = {read.R, read.G, read.B};
                for (int c = 0; c < 3; ++c)
                    worst = std::max(worst, std::abs(Decoded(mantissas[c], read.E) - Usable(p[c])) / step);
            }
        EXPECT_EQ(differing, 0);
        EXPECT_LE(worst, 1.0);
        EXPECT_GT(worst, 0.25);  // the comparison sees the quantisation at all
    }
}

// Constant lines shrink to runs of 127 at most: 1000 equal bytes are 8 runs of two bytes each.
// Lines that alternate between two values and lines with runs just shorter and just as long as
// a run worth coding read back exactly too.
TEST(RgbeWriter, RunLengthCases) {
    {
        TFloatPlane radiance;
        ConstantRadiance(radiance, 1000, 6, 0.7f, 0.2f, 0.0f);
        const TUninitialisedBytes file = EncodeRgbe(radiance);
        const TRadiancePicture picture = ReadRadiance(file);
        EXPECT_EQ(picture.RunLengthLines, 6);
        EXPECT_EQ(picture.PixelBytes, 6u * (4 + 4 * 8 * 2));
        for (const TRgbe& p : picture.Pixels) {
            ASSERT_EQ((std::vector<int>{p.R, p.G, p.B, p.E}), (std::vector<int>{179, 51, 0, 128}));
        }
    }
    // Rows built from stretches of equal pixels of the lengths in `stretches`, alternating two
    // colours that share the exponent.
    const std::vector<std::vector<int>> rows = {
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1},  // literals only
        {3, 4, 3, 5, 2, 127, 128, 129, 1, 300},
        {200, 1, 200},  // a literal stretch between long runs
        {4},           // too narrow for the code: flat
    };
    for (const std::vector<int>& stretches : rows) {
        int width = 0;
        for (int n : stretches) width += n;
        SCOPED_TRACE("width " + std::to_string(width));
        TFloatPlane radiance;
        radiance.Allocate(width, 2, 3, 0, 0);
        TRandom random(7);
        for (int y = 0; y < 2; ++y) {
            int x = 0;
            for (std::size_t s = 0; s < stretches.size(); ++s)
                for (int i = 0; i < stretches[s]; ++i, ++x) {
                    float* p = radiance.Pixel(x, y);
                    p[0] = 1.5f;
                    p[1] = s % 2 == 0 ? 0.25f : 0.75f;
                    p[2] = y == 0 ? 0.5f : float(random.Unit());  // row 1: literals in blue
                }
        }
        const TRadiancePicture picture = ReadRadiance(EncodeRgbe(radiance));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < width; ++x) {
                const float* p = radiance.Pixel(x, y);
                const TRgbe want = RgbeOf(p[0], p[1], p[2]);
                const TRgbe got = picture.Pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
                ASSERT_TRUE(got.R == want.R && got.G == want.G && got.B == want.B && got.E == want.E)
                    << "pixel " << x << ", " << y;
            }
    }
}

// Samples of every kind from their bits (NaN, infinities, negatives, subnormals, the largest
// floats), the edges of the shared exponent's range among them, in stretches of equal pixels of
// random lengths, so that runs of every length meet literal stretches.
void MixedRadiance(TFloatPlane& plane, int width, int height, std::uint32_t seed) {
    const float edges[] = {0x1p-128f, 0x1.fffffcp-128f, 0x1p-127f, 0x1.fffffcp-127f, 0x1p-126f, 0x1p-149f,
                           0x1p127f, 0x1.fffffep126f, 0x1.fep126f, 0x1.fe0002p126f, 3.4028235e38f, 255.0f / 256.0f,
                           1.0f, 0.99999994f, 0.0f, -0.0f, NaN, Infinity, -Infinity, -1.0f};
    plane.Allocate(width, height, 3, 0, 0);
    TRandom random(seed);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width;) {
            float pixel[3];
            for (float& c : pixel) {
                const std::uint32_t kind = random.Next() % 4;
                if (kind == 0) {
                    c = edges[random.Next() % std::size(edges)];
                } else if (kind == 1) {
                    const std::uint32_t bits = random.Next();
                    std::memcpy(&c, &bits, sizeof c);
                } else {
                    c = float(std::exp2(-140.0 + 270.0 * random.Unit()));
                }
            }
            const int stretch = random.Next() % 3 == 0 ? 1 + int(random.Next() % 300) : 1;
            for (int i = 0; i < stretch && x < width; ++i, ++x) std::memcpy(plane.Pixel(x, y), pixel, sizeof pixel);
        }
    }
}

// The AVX2 form of the pixels and of the run-length code writes the plain form's bytes, for
// widths with and without a whole number of vectors; a turned view (pixels not side by side)
// takes the plain pixels and gives the same file as its compact copy.
TEST(RgbeWriter, VectorAndPlainFormsWriteTheSameBytes) {
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{1003, 60}, {8, 9}, {37, 11}, {4096, 8}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        TFloatPlane radiance;
        MixedRadiance(radiance, width, height, std::uint32_t(width + height));
        AllowAvx2(false);
        const TUninitialisedBytes plain = EncodeRgbe(radiance);
        AllowAvx2(true);
        const TUninitialisedBytes vector = EncodeRgbe(radiance);
        EXPECT_TRUE(vector == plain);
        const TRadiancePicture picture = ReadRadiance(vector);
        int differing = 0, black = 0, brightest = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const float* p = radiance.Pixel(x, y);
                const TRgbe want = RgbeOf(p[0], p[1], p[2]);
                const TRgbe got = picture.Pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
                differing += got.R != want.R || got.G != want.G || got.B != want.B || got.E != want.E;
                black += got.E == 0;
                brightest += got.E == 255;
            }
        EXPECT_EQ(differing, 0);
        if (width * height > 1000) {
            EXPECT_GT(black, 0);  // the mix reaches both ends of the exponent
            EXPECT_GT(brightest, 0);
        }

        TFloatPlane turned, turnedCopy;
        turned.ViewRotatedLeft(radiance);
        turnedCopy.CopyFrom(turned);
        EXPECT_TRUE(EncodeRgbe(turned) == EncodeRgbe(turnedCopy));
        AllowAvx2(false);
        EXPECT_TRUE(EncodeRgbe(turned) == EncodeRgbe(turnedCopy));
        AllowAvx2(true);
    }
}

// A view with other strides gives the file of its compact copy, on any number of threads.
TEST(HdrWriters, BytesDoNotDependOnThreadsOrStrides) {
    TFloatPlane radiance;
    RandomRadiance(radiance, 517, 203, -10, 14, 3);
    TFloatPlane turned, turnedCopy;
    turned.ViewRotatedLeft(radiance);
    turnedCopy.CopyFrom(turned);
    for (const THdrFileFormat format : {THdrFileFormat::Radiance, THdrFileFormat::OpenExr}) {
        omp_set_num_threads(1);
        const TUninitialisedBytes one = EncodeHdrFile(radiance, format);
        const TUninitialisedBytes turnedOne = EncodeHdrFile(turnedCopy, format);
        for (const int threads : {2, 5, 16}) {
            omp_set_num_threads(threads);
            EXPECT_TRUE(EncodeHdrFile(radiance, format) == one) << threads << " threads";
            EXPECT_TRUE(EncodeHdrFile(turned, format) == turnedOne) << threads << " threads, a turned view";
        }
    }
    omp_set_num_threads(omp_get_num_procs());
}

TEST(HdrWriters, PlanesWithoutPixelsOrOfAnotherShapeAreRefused) {
    TFloatPlane empty;
    empty.Allocate(0, 5, 3, 0, 0);
    TFloatPlane grey;
    grey.Allocate(4, 4, 1, 0, 0);
    for (const THdrFileFormat format : {THdrFileFormat::Radiance, THdrFileFormat::OpenExr}) {
        EXPECT_THROW(EncodeHdrFile(empty, format), EWriteError);
        EXPECT_THROW(EncodeHdrFile(grey, format), std::invalid_argument);
    }
}

// ---- OpenEXR ---------------------------------------------------------------------------------

TEST(ExrWriter, HalfOfKnownSamples) {
    const std::pair<float, std::uint16_t> cases[] = {
        {1.0f, 0x3C00},    {0.5f, 0x3800},  {65504.0f, 0x7BFF}, {65520.0f, 0x7BFF},  // would round to infinity
        {1e9f, 0x7BFF},    {Infinity, 0},   {-Infinity, 0},     {NaN, 0},
        {-2.0f, 0},        {0.0f, 0},       {-0.0f, 0},         {0x1p-24f, 0x0001},  // the smallest subnormal
        {1e-9f, 0},        {1.0009765625f, 0x3C01},
    };
    for (const auto& [sample, bits] : cases) EXPECT_EQ(HalfOfSample(sample), bits) << sample;
}

// The AVX2 and F16C form of the conversion gives HalfOfSample's bits for every float there is:
// all 2^32 bit patterns (negatives, NaNs, infinities, subnormals, the values that round up past
// the largest half) go through both forms, 2^20 at a time, with a tail that is no whole vector.
TEST(ExrWriter, VectorHalvesAreThePlainOnesForEveryFloat) {
    constexpr std::uint64_t Block = std::uint64_t(1) << 20;
    constexpr std::uint64_t Blocks = (std::uint64_t(1) << 32) / Block;
    std::uint64_t differing = 0;
    std::uint32_t firstDiffering = 0;
#pragma omp parallel
    {
        std::vector<float> samples(Block);
        std::vector<std::uint16_t> plain(Block), vector(Block);
#pragma omp for schedule(dynamic, 16) reduction(+ : differing)
        for (std::int64_t b = 0; b < std::int64_t(Blocks); ++b) {
            for (std::uint64_t i = 0; i < Block; ++i) {
                const std::uint32_t bits = std::uint32_t(std::uint64_t(b) * Block + i);
                std::memcpy(&samples[i], &bits, sizeof bits);
            }
            const std::int32_t count = std::int32_t(Block) - (b % 7 == 0 ? 3 : 0);
            for (std::int32_t i = 0; i < count; ++i) plain[i] = HalfOfSample(samples[i]);
            HalvesOfSamples(samples.data(), count, vector.data());
            for (std::int32_t i = 0; i < count; ++i)
                if (plain[i] != vector[i]) {
                    ++differing;
#pragma omp critical
                    firstDiffering = std::uint32_t(std::uint64_t(b) * Block + std::uint64_t(i));
                }
        }
    }
    EXPECT_EQ(differing, 0u) << "for instance the float of bits " << std::hex << firstDiffering;
}

// ---- OpenEXR's RLE compression ---------------------------------------------------------------

// The bytes of a run-length code, decoded as the format describes it (a count byte c >= 0: c + 1
// copies of the next byte; c < 0: the next -c bytes as they are); raises std::runtime_error for a
// code that runs out.
std::vector<unsigned char> DecodeRunLengths(const unsigned char* code, std::size_t size) {
    std::vector<unsigned char> bytes;
    for (std::size_t at = 0; at < size;) {
        const int count = static_cast<signed char>(code[at++]);
        if (count < 0) {
            if (at + std::size_t(-count) > size) throw std::runtime_error("a stretch past the end");
            bytes.insert(bytes.end(), code + at, code + at + std::size_t(-count));
            at += std::size_t(-count);
        } else {
            if (at >= size) throw std::runtime_error("a run without its byte");
            bytes.insert(bytes.end(), std::size_t(count) + 1, code[at++]);
        }
    }
    return bytes;
}

// PutExrRunLengths of `bytes` in the form UseAvx2() picks; room for the slack around both.
std::vector<unsigned char> RunLengths(const std::vector<unsigned char>& bytes) {
    std::vector<unsigned char> input(bytes);
    input.resize(bytes.size() + ExrRleSlack);
    std::vector<unsigned char> out(ExrRunLengthBound(bytes.size()) + ExrRleSlack);
    const unsigned char* end = PutExrRunLengths(input.data(), std::int32_t(bytes.size()), out.data());
    EXPECT_LE(std::size_t(end - out.data()), ExrRunLengthBound(bytes.size()));
    out.resize(std::size_t(end - out.data()));
    return out;
}

// The code of small inputs, byte for byte, in both forms: three equal bytes make a run, two do
// not; runs and stretches end at 127 bytes.
TEST(ExrRle, KnownRunLengthCodes) {
    const auto repeat = [](std::size_t n, unsigned char value) { return std::vector<unsigned char>(n, value); };
    const auto join = [](std::vector<std::vector<unsigned char>> parts) {
        std::vector<unsigned char> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    std::vector<unsigned char> rising(130);
    for (std::size_t i = 0; i < rising.size(); ++i) rising[i] = static_cast<unsigned char>(i);
    const std::vector<std::pair<std::vector<unsigned char>, std::vector<unsigned char>>> cases = {
        {{}, {}},
        {{7}, {0xFF, 7}},
        {{7, 7}, {0xFE, 7, 7}},
        {{7, 7, 7}, {2, 7}},
        {{1, 2, 5, 5, 5, 5, 3}, {0xFE, 1, 2, 3, 5, 0xFF, 3}},
        {repeat(127, 9), {126, 9}},
        {repeat(128, 9), {126, 9, 0xFF, 9}},
        {repeat(130, 9), {126, 9, 2, 9}},
        {join({std::vector<unsigned char>(rising.begin(), rising.begin() + 127)}),
         join({{0x81}, std::vector<unsigned char>(rising.begin(), rising.begin() + 127)})},
        {rising, join({{0x81}, std::vector<unsigned char>(rising.begin(), rising.begin() + 127), {0xFD, 127, 128, 129}})},
    };
    for (const bool vector : {false, true}) {
        AllowAvx2(vector);
        for (std::size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ(RunLengths(cases[i].first), cases[i].second) << "case " << i << (vector ? ", AVX2" : ", plain");
    }
    AllowAvx2(true);
}

// Random bytes with runs of every length up to past the longest among stretches of every length:
// both forms write the same code, which decodes to the bytes.
TEST(ExrRle, VectorAndPlainRunLengthCodesAgreeAndDecode) {
    TRandom random(17);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<unsigned char> bytes;
        const std::size_t size = random.Next() % 5000;
        while (bytes.size() < size) {
            const std::uint32_t kind = random.Next() % 3;
            const std::size_t n = 1 + random.Next() % (kind == 0 ? 300 : 8);
            const unsigned char value = static_cast<unsigned char>(random.Next() % 4);
            for (std::size_t i = 0; i < n; ++i)
                bytes.push_back(kind == 2 ? static_cast<unsigned char>(random.Next()) : value);
        }
        bytes.resize(size);
        AllowAvx2(false);
        const std::vector<unsigned char> plain = RunLengths(bytes);
        AllowAvx2(true);
        const std::vector<unsigned char> vector = RunLengths(bytes);
        ASSERT_EQ(vector, plain) << "trial " << trial;
        ASSERT_EQ(DecodeRunLengths(plain.data(), plain.size()), bytes) << "trial " << trial;
    }
}

// The line's bytes before the run-length code (the halves' low bytes of B, G, R, then their high
// bytes) and their differences, in both forms, for widths with and without whole vectors and for
// pixels that are not side by side; and the whole line's block.
TEST(ExrRle, VectorAndPlainLinesAgree) {
    for (const int width : {1, 15, 16, 17, 40, 1003}) {
        SCOPED_TRACE(std::to_string(width) + " pixels");
        TFloatPlane radiance;
        MixedRadiance(radiance, width, 3, std::uint32_t(width));
        TFloatPlane turned;
        turned.ViewRotatedLeft(radiance);  // a column: pixels a row apart
        const std::size_t count = 6 * std::size_t(width);
        for (int y = 0; y < 3; ++y) {
            std::vector<unsigned char> wanted(count);
            const float* row = radiance.Pixel(0, y);
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c) {
                    const std::uint16_t h = HalfOfSample(row[3 * x + (2 - c)]);
                    wanted[std::size_t(c * width + x)] = static_cast<unsigned char>(h & 0xFF);
                    wanted[count / 2 + std::size_t(c * width + x)] = static_cast<unsigned char>(h >> 8);
                }
            std::vector<unsigned char> differences(count);
            differences[0] = wanted[0];
            for (std::size_t i = 1; i < count; ++i)
                differences[i] = static_cast<unsigned char>(wanted[i] - wanted[i - 1] + 128);
            std::vector<unsigned char> blocks[2];
            for (const bool vector : {false, true}) {
                AllowAvx2(vector);
                std::vector<unsigned char> bytes(count), diffs(count);
                ExrLineHalfBytes(row, radiance.PixelStride, width, bytes.data());
                EXPECT_EQ(bytes, wanted) << "line " << y << (vector ? ", AVX2" : ", plain");
                ExrByteDifferences(bytes.data(), std::int32_t(count), diffs.data());
                EXPECT_EQ(diffs, differences) << "line " << y << (vector ? ", AVX2" : ", plain");
                std::vector<unsigned char> scratch(2 * count + ExrRleSlack), block(ExrRleLineBound(width) + ExrRleSlack);
                block.resize(CodeExrRleLine(row, radiance.PixelStride, width, scratch.data(), block.data()));
                EXPECT_LE(block.size(), count);
                blocks[vector] = block;
            }
            EXPECT_EQ(blocks[1], blocks[0]) << "line " << y;
        }
        // The first row of the plane turned left is its last column, read a row stride apart.
        std::vector<unsigned char> fromView(6 * std::size_t(3)), fromCopy(6 * std::size_t(3));
        float column[9];
        for (int i = 0; i < 3; ++i) std::memcpy(column + 3 * i, turned.Pixel(i, 0), 3 * sizeof(float));
        ExrLineHalfBytes(turned.Pixel(0, 0), turned.PixelStride, 3, fromView.data());
        ExrLineHalfBytes(column, 3 * sizeof(float), 3, fromCopy.data());
        EXPECT_EQ(fromView, fromCopy);
    }
    AllowAvx2(true);
}

// A line the code would not make smaller is stored as its halves (low byte first), the channels
// B, G, R; one that it makes smaller is stored as the code of its differences.
TEST(ExrRle, LinesTheCodeWouldNotShrinkAreStoredAsTheyAre) {
    TFloatPlane noise, flat;
    RandomRadiance(noise, 40, 1, -10, 10, 8);
    ConstantRadiance(flat, 40, 1, 1.0f, 0.5f, 2.0f);
    std::vector<unsigned char> scratch(12 * 40 + ExrRleSlack), block(ExrRleLineBound(40) + ExrRleSlack);
    block.resize(CodeExrRleLine(noise.Pixel(0, 0), noise.PixelStride, 40, scratch.data(), block.data()));
    ASSERT_EQ(block.size(), 240u);
    for (int c = 0; c < 3; ++c)
        for (int x = 0; x < 40; ++x) {
            const std::uint16_t h = HalfOfSample(noise.Pixel(x, 0)[2 - c]);
            const std::size_t at = 2 * std::size_t(c * 40 + x);
            ASSERT_EQ(block[at] | block[at + 1] << 8, h) << "channel " << c << ", pixel " << x;
        }
    block.resize(ExrRleLineBound(40) + ExrRleSlack);
    block.resize(CodeExrRleLine(flat.Pixel(0, 0), flat.PixelStride, 40, scratch.data(), block.data()));
    EXPECT_LT(block.size(), 30u);
}

// An OpenEXR input stream over bytes in memory.
class TMemoryInput final : public Imf::IStream {
public:
    explicit TMemoryInput(const TUninitialisedBytes& bytes) : Imf::IStream("memory"), Bytes_(bytes) {}
    bool read(char c[], int n) override {
        if (Position_ + std::size_t(n) > Bytes_.size()) throw std::runtime_error("read past the end");
        std::memcpy(c, Bytes_.data() + Position_, std::size_t(n));
        Position_ += std::size_t(n);
        return Position_ < Bytes_.size();
    }
    std::uint64_t tellg() override { return Position_; }
    void seekg(std::uint64_t position) override { Position_ = std::size_t(position); }

private:
    const TUninitialisedBytes& Bytes_;
    std::size_t Position_ = 0;
};

// The file's R, G, B as floats, compact; and its header's facts.
struct TExrPicture {
    int Width = 0, Height = 0;
    std::vector<std::string> Channels;
    bool AllHalf = true;
    Imf::Compression Compression = Imf::NO_COMPRESSION;
    std::vector<float> Rgb;
};

TExrPicture ReadExr(const TUninitialisedBytes& bytes) {
    TMemoryInput stream(bytes);
    Imf::InputFile file(stream);
    TExrPicture picture;
    const Imath::Box2i window = file.header().dataWindow();
    picture.Width = window.max.x - window.min.x + 1;
    picture.Height = window.max.y - window.min.y + 1;
    EXPECT_EQ(window.min.x, 0);
    EXPECT_EQ(window.min.y, 0);
    for (auto c = file.header().channels().begin(); c != file.header().channels().end(); ++c) {
        picture.Channels.push_back(c.name());
        picture.AllHalf = picture.AllHalf && c.channel().type == Imf::HALF;
    }
    picture.Compression = file.header().compression();
    picture.Rgb.resize(std::size_t(picture.Width) * std::size_t(picture.Height) * 3);
    char* base = reinterpret_cast<char*>(picture.Rgb.data());
    const std::size_t xStride = 3 * sizeof(float), yStride = xStride * std::size_t(picture.Width);
    Imf::FrameBuffer frame;
    frame.insert("R", Imf::Slice(Imf::FLOAT, base, xStride, yStride));
    frame.insert("G", Imf::Slice(Imf::FLOAT, base + sizeof(float), xStride, yStride));
    frame.insert("B", Imf::Slice(Imf::FLOAT, base + 2 * sizeof(float), xStride, yStride));
    file.setFrameBuffer(frame);
    file.readPixels(window.min.y, window.max.y);
    return picture;
}

// OpenEXR's reader gives back each sample as the nearest half: within 1e-3 of it, relatively,
// over half's normal range; the clamped and zeroed samples as the writer promises.
TEST(ExrWriter, ReadsBackThroughOpenExr) {
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{1, 1}, {37, 70}, {300, 33}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        TFloatPlane radiance;
        RandomRadiance(radiance, width, height, -14, 16, std::uint32_t(height));
        const float unusual[] = {NaN, -3.0f, Infinity, 1e6f, 65504.0f, 0.0f};
        for (std::size_t i = 0; i < std::size(unusual) && i < radiance.ElementCount(); ++i)
            radiance.Data[i * 7 % radiance.ElementCount()] = unusual[i];

        const TExrPicture picture = ReadExr(EncodeExr(radiance));
        EXPECT_EQ(picture.Width, width);
        EXPECT_EQ(picture.Height, height);
        EXPECT_EQ(picture.Channels, (std::vector<std::string>{"B", "G", "R"}));  // listed by name
        EXPECT_TRUE(picture.AllHalf);
        EXPECT_EQ(picture.Compression, Imf::RLE_COMPRESSION);
        double worst = 0;
        for (std::size_t i = 0; i < radiance.ElementCount(); ++i) {
            const float wanted = std::min(Usable(radiance.Data[i]), LargestHalf);
            const float read = picture.Rgb[i];
            ASSERT_EQ(read, float(half(wanted))) << "sample " << i << " of " << radiance.Data[i];
            if (wanted >= 0x1p-14f) worst = std::max(worst, std::abs(double(read) - wanted) / wanted);
        }
        EXPECT_LE(worst, 1e-3);
        if (width * height > 100) {
            EXPECT_GT(worst, 1e-4);  // the comparison sees the rounding at all
        }
    }
}

// Samples of every kind in stretches of equal pixels, so that the file holds lines both
// run-length coded and stored as they are: both forms write the same file, and OpenEXR's reader
// gives back every sample as HalfOfSample's half.
TEST(ExrWriter, VectorAndPlainFormsWriteTheSameFileThatReadsBack) {
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{1003, 40}, {37, 11}, {1, 3}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        TFloatPlane radiance;
        MixedRadiance(radiance, width, height, std::uint32_t(7 * width + height));
        AllowAvx2(false);
        const TUninitialisedBytes plain = EncodeExr(radiance);
        AllowAvx2(true);
        const TUninitialisedBytes vector = EncodeExr(radiance);
        EXPECT_TRUE(vector == plain);
        const TExrPicture picture = ReadExr(vector);
        ASSERT_EQ(picture.Rgb.size(), radiance.ElementCount());
        for (std::size_t i = 0; i < radiance.ElementCount(); ++i) {
            std::uint16_t bits = 0;
            const half read(picture.Rgb[i]);
            bits = read.bits();
            ASSERT_EQ(bits, HalfOfSample(radiance.Data[i])) << "sample " << i << " of " << radiance.Data[i];
        }
        if (width > 1000) {
            // Less than a quarter of its halves' bytes: most lines are run-length coded.
            EXPECT_LT(vector.size(), radiance.ElementCount() / 2) << "of " << radiance.ElementCount() * 2;
        }
    }
}

// Where PATH has an executable of that name, its path; otherwise empty.
std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// Another program opens the exported file: OpenEXR's exrheader prints its header.
TEST(ExrWriter, ExrheaderOpensTheFile) {
    const std::string exrheader = FindProgram("exrheader");
    if (exrheader.empty()) GTEST_SKIP() << "exrheader is not installed (Debian package openexr)";
    TTempDir dir;
    const std::string path = dir.File("radiance.exr");
    TFloatPlane radiance;
    RandomRadiance(radiance, 64, 40, -4, 8, 1);
    ExportRadiance(radiance, path);
    FILE* pipe = ::popen(("'" + exrheader + "' '" + path + "' 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("run-length encoding"), std::string::npos) << output;
    EXPECT_NE(output.find("(0 0) - (63 39)"), std::string::npos) << output;
    for (const char* channel : {"R, 16-bit floating-point", "G, 16-bit floating-point", "B, 16-bit floating-point"})
        EXPECT_NE(output.find(channel), std::string::npos) << output;
}

// ---- The export ------------------------------------------------------------------------------

TEST(HdrExport, TheEndingChoosesTheFormat) {
    const std::pair<const char*, std::optional<THdrFileFormat>> names[] = {
        {"a.exr", THdrFileFormat::OpenExr}, {"a.EXR", THdrFileFormat::OpenExr}, {"x/.Exr", THdrFileFormat::OpenExr},
        {"a.hdr", THdrFileFormat::Radiance}, {"a.HDR", THdrFileFormat::Radiance}, {".hdr", THdrFileFormat::Radiance},
        {"a.jpg", std::nullopt}, {"exr", std::nullopt}, {"a.exr.jpg", std::nullopt}, {"a.hdr ", std::nullopt},
        {"", std::nullopt}, {"a.pic", std::nullopt},
    };
    for (const auto& [name, format] : names) EXPECT_EQ(HdrFileFormatOf(name), format) << name;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The message of the EWriteError that `save` raises, or "no error".
template <typename F>
std::string ErrorOf(F&& save) {
    try {
        save();
    } catch (const EWriteError& e) {
        return e.what();
    }
    return "no error";
}

TEST(HdrExport, WritesTheEncodedFileOverAnEarlierOne) {
    TTempDir dir;
    TFloatPlane radiance;
    RandomRadiance(radiance, 50, 20, -6, 6, 9);
    for (const char* name : {"a.exr", "b.HDR"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.Write(name, std::vector<unsigned char>(300000, 0x55));
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        ExportRadiance(radiance, path);
        EXPECT_EQ(ReadBytes(path), AsVector(EncodeHdrFile(radiance, *HdrFileFormatOf(name))));
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0640u) << "a replaced file keeps its permissions";
    }
    ExportRadiance(radiance, dir.File("new.hdr"));
    EXPECT_EQ(ReadBytes(dir.File("new.hdr")), AsVector(EncodeRgbe(radiance)));
    // An earlier file of several megabytes is given back to the file system on a thread of its
    // own after the rename: the target has the new bytes all the same, and nothing else is left.
    TFloatPlane large;
    RandomRadiance(large, 1500, 1000, -6, 6, 4);
    for (const char* name : {"large.exr", "large.hdr"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.Write(name, std::vector<unsigned char>(std::size_t(9) << 20, 0x55));
        ExportRadiance(large, path);
        EXPECT_EQ(ReadBytes(path), AsVector(EncodeHdrFile(large, *HdrFileFormatOf(name))));
    }
    EXPECT_EQ(FolderEntries(dir.Path()),
              (std::vector<std::string>{"a.exr", "b.HDR", "large.exr", "large.hdr", "new.hdr"}));
}

// A writable file in a folder that takes no new file is written in place, whole, after the
// encoding (as a user whom the file system holds to its permissions), and no other file is made.
// (In the Radiance format only: OpenEXR's worker threads, which the other tests have started, do
// not exist in a forked child.)
TEST(HdrExport, AFileInAFolderThatTakesNoNewFileIsWrittenInPlace) {
    TTempDir dir;
    ::chmod(dir.Path().c_str(), 0755);
    const std::string locked = dir.File("locked");
    ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
    TFloatPlane radiance;
    RandomRadiance(radiance, 60, 30, -4, 4, 6);
    const std::string path = locked + "/a.hdr";
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("an earlier file", file);
    std::fclose(file);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    std::string why;
    const std::optional<std::string> outcome =
        test::RunAsSaver(dir.Path(), [&] { return ErrorOf([&] { ExportRadiance(radiance, path); }); }, why);
    ::chmod(locked.c_str(), 0755);
    if (!outcome) GTEST_SKIP() << why;
    EXPECT_EQ(*outcome, "no error");
    EXPECT_EQ(ReadBytes(path), AsVector(EncodeRgbe(radiance)));
    EXPECT_EQ(FolderEntries(locked), std::vector<std::string>{"a.hdr"});
}

// Targets that are refused, each with its message, and a write that fails part-way: the target
// is left as it was, and no other file is left in the folder.
TEST(HdrExport, RefusalsAndFailuresLeaveTheTargetAsItWas) {
    TTempDir dir;
    TFloatPlane radiance;
    RandomRadiance(radiance, 300, 200, -8, 8, 5);  // both files far above 4096 bytes
    const std::vector<unsigned char> earlier(1000, 0x42);
    for (const char* ending : {".exr", ".hdr"}) {
        SCOPED_TRACE(ending);
        const std::string folder = dir.File(std::string("folder") + ending);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        EXPECT_EQ(ErrorOf([&] { ExportRadiance(radiance, folder); }), "Cannot create file " + folder + ": Is a directory");
        EXPECT_TRUE(FolderEntries(folder).empty());

        const std::string nowhere = dir.File(std::string("nowhere/x") + ending);
        EXPECT_EQ(ErrorOf([&] { ExportRadiance(radiance, nowhere); }),
                  "Cannot create file " + nowhere + ": No such file or directory");

        const std::string fifo = dir.File(std::string("pipe") + ending);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        EXPECT_EQ(ErrorOf([&] { ExportRadiance(radiance, fifo); }), "Cannot open file " + fifo);
        struct stat info {};
        ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));

        const std::string kept = dir.Write(std::string("keep") + ending, earlier);
        std::string failure;
        {
            TFileSizeLimit limit(4096);
            failure = ErrorOf([&] { ExportRadiance(radiance, kept); });
        }
        EXPECT_EQ(failure.rfind("Cannot write file " + kept + ": ", 0), 0u) << failure;
        EXPECT_EQ(ReadBytes(kept), earlier);

        TFloatPlane empty;
        empty.Allocate(0, 0, 3, 0, 0);
        EXPECT_EQ(ErrorOf([&] { ExportRadiance(empty, kept); }).rfind("Cannot write file " + kept + ": A picture without pixels", 0), 0u);
        EXPECT_EQ(ReadBytes(kept), earlier);
    }
    const std::string other = dir.File("radiance.tiff");
    EXPECT_EQ(ErrorOf([&] { ExportRadiance(radiance, other); }),
              "Cannot write file " + other + ": an HDR file's name ends in .exr (OpenEXR) or .hdr (Radiance RGBE)");
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"folder.exr", "folder.hdr", "keep.exr", "keep.hdr",
                                                                   "pipe.exr", "pipe.hdr"}));
}

// A read-only file, and a folder that takes no new file, as a user whom the file system holds to
// its permissions: the file is refused before anything is encoded and stays as it was; a new
// file in such a folder is not made. (The new file is tried in the Radiance format only: its
// refusal comes after the encoding, and OpenEXR's worker threads, which the other tests have
// started, do not exist in a forked child.)
TEST(HdrExport, UnwritableTargetsAreRefused) {
    TTempDir dir;
    ::chmod(dir.Path().c_str(), 0755);
    const std::string locked = dir.File("locked");
    ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
    TFloatPlane radiance;
    RandomRadiance(radiance, 40, 30, -4, 4, 2);
    const std::vector<unsigned char> earlier(700, 0x3C);
    for (const char* name : {"a.exr", "a.hdr"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.Write(name, earlier);
        ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
        ASSERT_EQ(test::RunAsRoot() ? ::chown(path.c_str(), test::Nobody, test::Nobody) : 0, 0);
        const bool tryNewFile = *HdrFileFormatOf(name) == THdrFileFormat::Radiance;
        const std::string missing = locked + "/" + name;
        ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
        std::string why;
        const std::optional<std::string> outcomes = test::RunAsSaver(dir.Path(), [&] {
            std::string text = ErrorOf([&] { ExportRadiance(radiance, path); });
            if (tryNewFile) text += "\n" + ErrorOf([&] { ExportRadiance(radiance, missing); });
            return text;
        }, why);
        ::chmod(locked.c_str(), 0755);
        if (!outcomes) GTEST_SKIP() << why;
        std::string expected = "Cannot open file " + path;
        if (tryNewFile) expected += "\nCannot create file " + missing + ": Permission denied";
        EXPECT_EQ(*outcomes, expected);
        EXPECT_EQ(ReadBytes(path), earlier);
        EXPECT_TRUE(FolderEntries(locked).empty());
    }
}

}  // namespace
}  // namespace morvik
