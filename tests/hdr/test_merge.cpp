// Loading, ordering and merging a bracket of exposures.
#include <omp.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "BadExposures.h"
#include "JpegFixtures.h"
#include "SampleScene.h"
#include "hdr/JpegDecoder.h"
#include "hdr/LogIntensity.h"
#include "hdr/ExposureHeaders.h"
#include "hdr/MergeExposures.h"
#include "hdr/MergeRows.h"
#include "hdr/RingMerge.h"
#include "planes/VectorPaths.h"

namespace morvik {
namespace {

using test::EncodeFixture;
using test::FlatPixels;
using test::TTempDir;

using TPixel = std::array<unsigned char, 3>;

// Ranks of 1 x 1 pictures, darkest first.
std::unique_ptr<TSourceHdrBitmap[]> Ranks(const std::vector<TPixel>& pixels) {
    std::unique_ptr<TSourceHdrBitmap[]> ranks(new TSourceHdrBitmap[pixels.size()]);
    for (std::size_t k = 0; k < pixels.size(); ++k) {
        ranks[k].Pixels.Allocate(1, 1, 3, 0, 0);
        std::memcpy(ranks[k].Pixels.Data, pixels[k].data(), 3);
    }
    return ranks;
}

struct TMergeCase {
    const char* Name;
    std::vector<TPixel> Pixels;  // darkest first
    float Step;
    float Gamma;
    std::array<double, 3> Expected;
};

TEST(MergeOrderedExposures, WeightsAndRadianceOfSinglePixels) {
    // Two exposures of (51, 51, 51) and (102, 102, 102) weigh 153 and 382; with three
    // exposures, a middle pixel of sum 383 weighs 765 - 383 = 382 and a white brightest one 0.
    const double withSum383 = (0.2 * 153.0 + (128.0 / 255.0) * 2.0 * 382.0) / 535.0 + 0.01;
    const double withSum383Blue = (0.2 * 153.0 + (127.0 / 255.0) * 2.0 * 382.0) / 535.0 + 0.01;
    const TMergeCase cases[] = {
        {"two exposures, gamma 1", {{51, 51, 51}, {102, 102, 102}}, 2.0f, 1.0f, {0.6384, 0.6384, 0.6384}},
        {"two exposures, gamma 3.3", {{51, 51, 51}, {102, 102, 102}}, 2.0f, 3.3f, {0.0808, 0.0808, 0.0808}},
        {"white in both", {{255, 255, 255}, {255, 255, 255}}, 2.0f, 3.3f, {1.01, 1.01, 1.01}},
        {"black in both", {{0, 0, 0}, {0, 0, 0}}, 2.0f, 3.3f, {0.01, 0.01, 0.01}},
        {"black then white: no weight", {{0, 0, 0}, {255, 255, 255}}, 2.0f, 3.3f, {0.01, 0.01, 0.01}},
        {"one exposure", {{128, 64, 32}}, 2.0f, 1.0f, {0.5120, 0.2610, 0.1355}},
        {"sum 383 in the middle of three", {{51, 51, 51}, {128, 128, 127}, {255, 255, 255}}, 2.0f, 1.0f,
         {withSum383, withSum383, withSum383Blue}},
    };
    for (const TMergeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto ranks = Ranks(c.Pixels);
        TUniversalBmpBase<float> output;
        MergeOrderedExposures(ranks.get(), int(c.Pixels.size()), output, c.Step, c.Gamma);
        ASSERT_EQ(output.Width, 1);
        ASSERT_EQ(output.Channels, 3);
        // The published values are rounded to four decimals; computed ones are exact to float.
        const bool rounded = std::string(c.Name).find("383") == std::string::npos;
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(output.Data[ch], c.Expected[std::size_t(ch)], rounded ? 5e-5 : 1e-6);
    }
}

// The merge written out per sample, with the power taken for every sample.
float ReferenceChannel(const TSourceHdrBitmap* ranks, int count, std::size_t at, int ch, float step, float gamma,
                       float& weightSum) {
    float acc = 0.0f;
    weightSum = 0.0f;
    for (int k = 0; k < count; ++k) {
        const unsigned char* p = ranks[k].Pixels.Data + at;
        float w = float(p[0] + p[1] + p[2]);
        if (k == 0 && w > 382.0f) w = 382.0f;
        if (k == count - 1 && w < 382.0f) w = 382.0f;
        if (w > 382.0f) w = 765.0f - w;
        const float f = float(std::pow(double(step), double(k)));
        const double linear = std::pow(double(float(p[ch]) * (1.0f / 255.0f)), double(gamma));
        acc = float(double(acc) + linear * double(f) * double(w));
        weightSum = float(double(weightSum) + double(w));
    }
    return weightSum > 0.0f ? float(double(acc / weightSum) + 0.01) : 0.01f;
}

// The merges compared bit for bit, on the plain paths and on the AVX2 ones.
class MergePaths : public testing::BothPaths {};
MORVIK_ON_BOTH_PATHS(MergePaths);

// Rows of several lengths, so that the vector code and the pixels it leaves at the end of a row
// are both compared, for one to five ranks; random samples, with a black and a white row among
// them, where the first and last ranks' weights are clamped and weights of 0 occur.
TEST_P(MergePaths, TableLookupGivesTheSameBitsAsAPowerPerSample) {
    const int height = 7;
    for (const int count : {1, 2, 3, 5}) {
        for (const int width : {1, 5, 6, 7, 9, 10, 11, 18, 61}) {
            SCOPED_TRACE("count " + std::to_string(count) + ", width " + std::to_string(width));
            std::mt19937 random(11);
            std::unique_ptr<TSourceHdrBitmap[]> ranks(new TSourceHdrBitmap[std::size_t(count)]);
            for (int k = 0; k < count; ++k) {
                ranks[k].Pixels.Allocate(width, height, 3, 0, 0);
                for (std::size_t i = 0; i < ranks[k].Pixels.ByteCount(); ++i)
                    ranks[k].Pixels.Data[i] = static_cast<unsigned char>(random());
                std::memset(ranks[k].Pixels.Row(1), 0, std::size_t(width) * 3);
                std::memset(ranks[k].Pixels.Row(2), 255, std::size_t(width) * 3);
            }
            for (const float gamma : {1.0f, 2.2f, 3.3f, 10.0f}) {
                TUniversalBmpBase<float> output;
                MergeOrderedExposures(ranks.get(), count, output, 1.7f, gamma);
                for (std::size_t at = 0; at < std::size_t(width * height) * 3; at += 3) {
                    for (int ch = 0; ch < 3; ++ch) {
                        float weightSum = 0.0f;
                        const float expected = ReferenceChannel(ranks.get(), count, at, ch, 1.7f, gamma, weightSum);
                        ASSERT_EQ(output.Data[at + std::size_t(ch)], expected)
                            << "gamma " << gamma << " element " << at + ch;
                    }
                }
            }
        }
    }
}

// The merge that splits each row into colour ratios and log intensity at once, against the merge
// and then the split of the merged plane, bit for bit: rows whose vector part ends at every
// place of its blocks of pixels, for one to five ranks, random samples with a black row, a
// white row and a row without weight (black in the darkest rank, white in the brightest).
TEST_P(MergePaths, MergedAndSplitAtOnceAsInTwoSteps) {
    const int height = 4;
    for (const int count : {1, 2, 3, 5}) {
        for (const int width : {1, 9, 10, 11, 17, 18, 66, 73, 74, 75, 150, 203}) {
            SCOPED_TRACE("count " + std::to_string(count) + ", width " + std::to_string(width));
            std::mt19937 random(5);
            const std::size_t rowBytes = std::size_t(width) * 3;
            std::vector<std::vector<unsigned char>> ranks(std::size_t(count), std::vector<unsigned char>(rowBytes * height));
            std::vector<const unsigned char*> data;
            for (int k = 0; k < count; ++k) {
                std::vector<unsigned char>& r = ranks[std::size_t(k)];
                for (unsigned char& v : r) v = static_cast<unsigned char>(random());
                std::fill(r.begin() + std::ptrdiff_t(rowBytes), r.begin() + std::ptrdiff_t(2 * rowBytes), 0);
                std::fill(r.begin() + std::ptrdiff_t(2 * rowBytes), r.begin() + std::ptrdiff_t(3 * rowBytes), 255);
                if (count > 1)
                    std::fill(r.begin() + std::ptrdiff_t(3 * rowBytes), r.end(), k == 0 ? 0 : k == count - 1 ? 255 : 128);
                data.push_back(r.data());
            }
            for (const float gamma : {2.2f, 10.0f}) {
                const TRankTables tables = RankTablesFor(count, 1.7f, gamma);
                const std::size_t pixels = std::size_t(width) * height;
                std::vector<float> colour(3 * pixels), intensity(pixels), twoSteps(3 * pixels), twoStepsIntensity(pixels);
                MergeRows(data.data(), count, tables, width, height, colour.data(), intensity.data());
                MergeRows(data.data(), count, tables, width, height, twoSteps.data(), nullptr);
                ComputeLogIntensityRun(twoSteps.data(), twoStepsIntensity.data(), pixels);
                ASSERT_EQ(std::memcmp(colour.data(), twoSteps.data(), colour.size() * sizeof(float)), 0) << "gamma " << gamma;
                ASSERT_EQ(std::memcmp(intensity.data(), twoStepsIntensity.data(), intensity.size() * sizeof(float)), 0)
                    << "gamma " << gamma;
            }
        }
    }
}

TEST(LoadExposures, KeyIsTheSumOfTruncatedRowMeansAndSamplesStayInRgbOrder) {
    TTempDir dir;
    const std::vector<unsigned char> primaries = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    const std::string file = dir.Write("primaries.jpg", EncodeFixture(3, 1, primaries));
    TSourceHdrBitmap record;
    ASSERT_EQ(LoadExposures({file}, &record), 0);
    ASSERT_EQ(record.Pixels.Width, 3);
    ASSERT_EQ(record.Pixels.Height, 1);
    EXPECT_EQ(std::vector<unsigned char>(record.Pixels.Data, record.Pixels.Data + 9), primaries);
    EXPECT_EQ(record.BrightnessSum, 85);  // row sum 765, mean 765 / 9 truncated

    // Each row's mean is truncated before the rows are added: two rows of mean 100.67 give
    // 200 (not 201 from the whole sum, nor 202 from rounding).
    TSourceHdrBitmap second;
    ASSERT_EQ(LoadExposures({dir.Write("rows.jpg", EncodeFixture(3, 2, FlatPixels(3, 2, 100, 100, 102)))}, &second), 0);
    EXPECT_EQ(second.BrightnessSum, 200);
}

// A row's mean against the sum written out, on both paths: rows of every width up to 70 (whole
// blocks of the vector sum and the samples left over, at every offset from an aligned start),
// a row of a 24-megapixel picture and rows of white, whose sums are the largest.
TEST_P(MergePaths, RowMeanIsTheTruncatedMeanOfTheSamples) {
    std::mt19937 random(3);
    std::vector<unsigned char> samples(3 * 6000 + 64);
    for (unsigned char& v : samples) v = static_cast<unsigned char>(random());
    const auto expected = [&](std::size_t offset, std::int32_t width) {
        std::int64_t sum = 0;
        for (std::size_t i = 0; i < 3 * std::size_t(width); ++i) sum += samples[offset + i];
        return sum / (3 * std::int64_t(width));
    };
    for (std::size_t offset = 0; offset < 3; ++offset)
        for (std::int32_t width = 1; width <= 70; ++width)
            ASSERT_EQ(RowMean(samples.data() + offset, width), expected(offset, width))
                << "offset " << offset << ", width " << width;
    EXPECT_EQ(RowMean(samples.data() + 1, 6000), expected(1, 6000));
    std::fill(samples.begin(), samples.end(), static_cast<unsigned char>(255));
    samples[5] = 254;
    for (const std::int32_t width : {11, 6000}) {
        EXPECT_EQ(RowMean(samples.data(), width), 254) << "width " << width;  // one sample short of white
        EXPECT_EQ(RowMean(samples.data() + 6, width), 255) << "width " << width;
    }
}

TEST(MergeExposures, BrightestFirstListIsMergedDarkestFirst) {
    TTempDir dir;
    const unsigned char levels[3] = {200, 120, 40};  // brightest first
    const char* const files[3] = {"bright.jpg", "middle.jpg", "dark.jpg"};
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i)
        names.push_back(dir.Write(files[i], EncodeFixture(5, 3, FlatPixels(5, 3, levels[i], levels[i], levels[i]))));

    std::unique_ptr<TSourceHdrBitmap[]> records(new TSourceHdrBitmap[3]);
    ASSERT_EQ(LoadExposures(names, records.get()), 0);
    EXPECT_EQ(records[0].BrightnessSum, 200 * 3);  // three rows of mean 200
    OrderExposures(records.get(), 3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(records[k].Pixels.Data[0], levels[2 - k]) << "rank " << k;
        EXPECT_EQ(records[k].BrightnessSum, levels[2 - k] * 3) << "rank " << k;
    }

    TUniversalBmpBase<float> merged;
    ASSERT_EQ(MergeExposures(names, merged, 2.0f, 3.3f), 0);
    auto expected = Ranks({{40, 40, 40}, {120, 120, 120}, {200, 200, 200}});
    TUniversalBmpBase<float> direct;
    MergeOrderedExposures(expected.get(), 3, direct, 2.0f, 3.3f);
    ASSERT_EQ(merged.Width, 5);
    ASSERT_EQ(merged.Height, 3);
    for (std::size_t i = 0; i < merged.ElementCount(); ++i) ASSERT_EQ(merged.Data[i], direct.Data[0]) << i;
}

TEST(MergeExposures, SingleExposureMergesWithFullWeight) {
    TTempDir dir;
    const std::string file = dir.Write("one.jpg", EncodeFixture(4, 4, FlatPixels(4, 4, 128, 64, 32)));
    TUniversalBmpBase<float> output;
    ASSERT_EQ(MergeExposures({file}, output, 2.0f, 1.0f), 0);
    ASSERT_EQ(output.Width, 4);
    EXPECT_NEAR(output.Data[0], 0.5120, 5e-5);
    EXPECT_NEAR(output.Data[1], 0.2610, 5e-5);
    EXPECT_NEAR(output.Data[2], 0.1355, 5e-5);
}

TEST(MergeExposures, UnusableFileGivesItsPositionAndLeavesOutputAlone) {
    TTempDir dir;
    const std::string good = dir.Write("good.jpg", EncodeFixture(6, 4, FlatPixels(6, 4, 100, 100, 100)));
    const std::string narrower = dir.Write("narrow.jpg", EncodeFixture(5, 4, FlatPixels(5, 4, 100, 100, 100)));
    const std::string shorter = dir.Write("short.jpg", EncodeFixture(6, 3, FlatPixels(6, 3, 100, 100, 100)));
    // A frame of 0 rows: libjpeg refuses it, which counts as an empty picture.
    std::vector<unsigned char> noRows = EncodeFixture(6, 4, FlatPixels(6, 4, 100, 100, 100));
    const std::size_t sof = test::FindMarker(noRows, 0xC0);
    noRows[sof + 5] = noRows[sof + 6] = 0;
    const std::string empty = dir.Write("empty.jpg", noRows);

    struct TCase {
        const char* Name;
        std::vector<std::string> Names;
        int Result;
    };
    const TCase cases[] = {
        {"second file one pixel narrower", {good, narrower, good}, 2},
        {"fourth file of another height", {good, good, good, shorter}, 4},
        {"empty first picture", {empty, good}, 1},
        {"empty third picture", {good, good, empty}, 3},
        {"no names", {}, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TUniversalBmpBase<float> output;
        output.Allocate(1, 1, 3, 0, 0);
        output.Data[0] = 7.0f;
        float* const before = output.Data;
        EXPECT_EQ(MergeExposures(c.Names, output, 2.0f, 3.3f), c.Result);
        EXPECT_EQ(output.Data, before);
        EXPECT_EQ(output.Width, 1);
        EXPECT_EQ(output.Data[0], 7.0f);
    }
}

// Counts how often files are opened, as the kernel reports it (inotify).
class TOpenCounter {
public:
    TOpenCounter() : Fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (Fd_ < 0) throw std::runtime_error("no inotify");
    }
    ~TOpenCounter() { ::close(Fd_); }
    TOpenCounter(const TOpenCounter&) = delete;
    TOpenCounter& operator=(const TOpenCounter&) = delete;

    void Watch(const std::string& path) {
        const int watch = ::inotify_add_watch(Fd_, path.c_str(), IN_OPEN);
        if (watch < 0) throw std::runtime_error("cannot watch " + path);
        Paths_[watch] = path;
    }
    // How often each watched file was opened since the last call (the kernel queues the event
    // before the open returns).
    std::map<std::string, int> Opened() {
        std::map<std::string, int> opened;
        for (const auto& [watch, path] : Paths_) opened[path] = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(Fd_, buffer, sizeof buffer);
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_OPEN) ++opened[Paths_.at(event->wd)];
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return opened;
    }

private:
    int Fd_;
    std::map<int, std::string> Paths_;
};

// The files are opened in list order, and the first file that is unusable or raises an error
// ends the load: no file after it is opened at all.
TEST(MergeExposures, FilesAfterTheFirstUnusableOneAreNotOpened) {
    TTempDir dir;
    const std::string first = dir.Write("first.jpg", EncodeFixture(6, 4, FlatPixels(6, 4, 60, 60, 60)));
    const std::string second = dir.Write("second.jpg", EncodeFixture(6, 4, FlatPixels(6, 4, 120, 120, 120)));
    const std::string narrower = dir.Write("narrow.jpg", EncodeFixture(5, 4, FlatPixels(5, 4, 100, 100, 100)));
    const std::string empty = dir.Write("empty.jpg", test::WithDeclaredSize(EncodeFixture(6, 4, FlatPixels(6, 4, 1, 2, 3)), 6, 0));
    const std::string broken = dir.Write("broken.jpg", test::Cut(test::Textured(), 2));
    const std::string fifo = dir.Fifo("fifo.jpg");
    const std::string later = dir.Write("later.jpg", EncodeFixture(6, 4, FlatPixels(6, 4, 200, 200, 200)));
    TOpenCounter counter;
    for (const std::string& file : {first, second, narrower, empty, broken, fifo, later}) counter.Watch(file);

    struct TCase {
        const char* Name;
        std::vector<std::string> Names;  // the last one must not be opened
        int Result;                      // -1: an error is raised
    };
    const TCase cases[] = {
        {"second file of another size", {first, narrower, later}, 2},
        {"third file of another size", {first, second, narrower, later}, 3},
        {"empty first picture", {empty, later}, 1},
        {"second file that cannot be decoded", {first, broken, later}, -1},
        {"second file a FIFO", {first, fifo, later}, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TUniversalBmpBase<float> output;
        try {
            EXPECT_EQ(MergeExposures(c.Names, output, 2.0f, 3.3f), c.Result);
        } catch (const EJpegError&) {
            EXPECT_EQ(c.Result, -1);
        }
        const std::map<std::string, int> opened = counter.Opened();
        for (std::size_t i = 0; i + 1 < c.Names.size(); ++i) EXPECT_GE(opened.at(c.Names[i]), 1) << c.Names[i];
        EXPECT_EQ(opened.at(later), 0);
    }
    dir.EndFifoWatches();
}

// A FIFO is refused at once wherever the list names it, and its header is not waited on either
// (a reader that still waited would be let go by the FIFO's watch after a few seconds, and the
// test would fail).
TEST(MergeExposures, FifoAnywhereInTheListIsRefusedWithoutWaiting) {
    TTempDir dir;
    const std::string good = dir.Write("good.jpg", EncodeFixture(6, 4, FlatPixels(6, 4, 100, 100, 100)));
    const std::string fifo = dir.Fifo("fifo.jpg");
    TJpegInfo info;
    EXPECT_FALSE(ReadJpegInfo(fifo, info));
    for (const std::size_t position : {0, 1, 2}) {
        SCOPED_TRACE(position);
        std::vector<std::string> names = {good, good, good};
        names[position] = fifo;
        TUniversalBmpBase<float> output;
        try {
            MergeExposures(names, output, 2.0f, 3.3f);
            ADD_FAILURE() << "the FIFO was merged";
        } catch (const EJpegError& e) {
            EXPECT_NE(std::string(e.what()).find("\"" + fifo + "\": it is not a regular file"), std::string::npos)
                << e.what();
        }
    }
    dir.EndFifoWatches();
}

TEST_P(MergePaths, ThreadCountDoesNotChangeABit) {
    TTempDir dir;
    const std::vector<std::string> names = WriteSampleBracket(dir.Path(), 1728, 1152, 95);  // about 2 MP
    const int threads = std::max(4, omp_get_max_threads());  // several threads even on a small machine

    TUniversalBmpBase<float> colour[2], intensity[2];
    for (int run = 0; run < 2; ++run) {
        omp_set_num_threads(run == 0 ? 1 : threads);
        ASSERT_EQ(MergeExposures({names[2], names[0], names[1]}, colour[run], 2.0f, 3.3f), 0);
        intensity[run].Allocate(colour[run].Width, colour[run].Height, 1, 0, 0);
        ComputeLogIntensity(colour[run], intensity[run]);
    }
    omp_set_num_threads(omp_get_num_procs());
    ASSERT_EQ(colour[0].ByteCount(), colour[1].ByteCount());
    EXPECT_EQ(std::memcmp(colour[0].Data, colour[1].Data, colour[0].ByteCount()), 0);
    EXPECT_EQ(std::memcmp(intensity[0].Data, intensity[1].Data, intensity[0].ByteCount()), 0);
}

// With enough threads each file of one scan is decoded in bands by several threads. The planes
// stay those of one thread when a file is progressive (decoded from the top instead).
TEST_P(MergePaths, FilesDecodedInBandsMergeAsOnOneThread) {
    TTempDir dir;
    const std::vector<std::string> bracket = WriteSampleBracket(dir.Path(), 1024, 768, 95);
    const std::vector<unsigned char> middle = test::ReadBytes(bracket[1]);
    const test::TDecodedFixture decoded = test::DecodeFixture(middle);
    const std::string progressive =
        dir.Write("progressive.jpg", EncodeFixture(decoded.Width, decoded.Height, decoded.Rgb, JCS_RGB, 95, JCS_YCbCr,
                                                   {2, 2, 0, true}));
    struct TCase {
        const char* Name;
        std::vector<std::string> Names;
    };
    const TCase cases[] = {
        {"three files of one scan", bracket},
        {"a progressive file among them", {bracket[0], progressive, bracket[2]}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TUniversalBmpBase<float> colour[2], intensity[2];
        for (int run = 0; run < 2; ++run) {
            omp_set_num_threads(run == 0 ? 1 : 16);  // 16: three bands per file
            ASSERT_EQ(MergeExposuresWithLogIntensity(c.Names, colour[run], intensity[run], 2.0f, 3.3f), 0);
        }
        omp_set_num_threads(omp_get_num_procs());
        ASSERT_EQ(colour[0].ByteCount(), colour[1].ByteCount());
        EXPECT_EQ(std::memcmp(colour[0].Data, colour[1].Data, colour[0].ByteCount()), 0);
        EXPECT_EQ(std::memcmp(intensity[0].Data, intensity[1].Data, intensity[0].ByteCount()), 0);
    }
}

// The merge that runs while the files are decoded guesses the ranks from the first rows. Here the
// first rows order the pictures otherwise than the whole pictures do: one is bright at the top and
// dark below, darker in all than the even one. The merge must still follow the whole pictures.
TEST(MergeExposures, RanksGuessedFromTheFirstRowsAreCheckedAgainstTheWholePictures) {
    const int width = 256, height = 512;  // 16 threads: three bands per file
    std::vector<unsigned char> brightTop = FlatPixels(width, height, 10, 10, 10);
    std::fill(brightTop.begin(), brightTop.begin() + std::ptrdiff_t(width) * 300 * 3, 200);
    TTempDir dir;
    const std::vector<std::string> names = {
        dir.Write("bright-top.jpg", EncodeFixture(width, height, brightTop)),
        dir.Write("even.jpg", EncodeFixture(width, height, FlatPixels(width, height, 130, 130, 130))),
        dir.Write("dark.jpg", EncodeFixture(width, height, FlatPixels(width, height, 20, 20, 20)))};

    std::unique_ptr<TSourceHdrBitmap[]> records(new TSourceHdrBitmap[3]);
    ASSERT_EQ(LoadExposures(names, records.get()), 0);
    ASSERT_LT(records[0].BrightnessSum, records[1].BrightnessSum);  // darker than the even one in all
    OrderExposures(records.get(), 3);
    TUniversalBmpBase<float> expected;
    MergeOrderedExposures(records.get(), 3, expected, 2.0f, 3.3f);

    omp_set_num_threads(16);
    TUniversalBmpBase<float> merged;
    const std::int32_t result = MergeExposures(names, merged, 2.0f, 3.3f);
    omp_set_num_threads(omp_get_num_procs());
    ASSERT_EQ(result, 0);
    ASSERT_EQ(merged.ByteCount(), expected.ByteCount());
    EXPECT_EQ(std::memcmp(merged.Data, expected.Data, merged.ByteCount()), 0);
}

// A file whose data is cut short, overwritten or followed by stray bytes is refused, whether it
// is decoded from the top (one thread) or in bands (16 threads: three bands per file, the damage
// in the first, middle or last band, or after the picture's data), with the error that names
// it; the output planes are left alone.
TEST(MergeExposures, DamagedFileIsRefusedOnOneThreadAndInBands) {
    TTempDir dir;
    const std::vector<std::string> bracket = WriteSampleBracket(dir.Path(), 1024, 768, 95);
    const std::vector<unsigned char> middle = test::ReadBytes(bracket[1]);
    const std::size_t start = test::EntropyStart(middle), end = test::EntropyEnd(middle);
    const auto at = [&](double share) { return start + std::size_t(double(end - start) * share); };
    struct TCase {
        const char* Name;
        std::vector<unsigned char> Bytes;
    };
    const TCase cases[] = {
        {"cut in the first rows", test::Cut(middle, at(0.05))},
        {"cut in the middle", test::Cut(middle, at(0.5))},
        {"cut in the last rows", test::Cut(middle, at(0.95))},
        {"cut in the last bytes of the scan", test::Cut(middle, end - 8)},
        {"200 bytes overwritten in the first rows", test::WithNoiseInTheScan(middle, at(0.05), 200)},
        {"200 bytes overwritten in the middle", test::WithNoiseInTheScan(middle, at(0.5), 200)},
        {"200 bytes overwritten in the last rows", test::WithNoiseInTheScan(middle, at(0.95), 200)},
        {"bytes between the scan and the end marker", test::WithNoiseBeforeTheEnd(middle, 16)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string damaged = dir.Write("damaged.jpg", c.Bytes);
        for (const int threads : {1, 16}) {
            SCOPED_TRACE(threads);
            omp_set_num_threads(threads);
            TUniversalBmpBase<float> colour, intensity;
            colour.Allocate(1, 1, 3, 0, 0);
            colour.Data[0] = 7.0f;
            float* const before = colour.Data;
            try {
                MergeExposuresWithLogIntensity({bracket[0], damaged, bracket[2]}, colour, intensity, 2.0f, 3.3f);
                ADD_FAILURE() << "the damaged file was merged";
            } catch (const EJpegError& e) {
                const std::string message = e.what();
                EXPECT_NE(message.find(damaged), std::string::npos) << message;
                EXPECT_NE(message.find(test::Damaged), std::string::npos) << message;
            }
            EXPECT_EQ(colour.Data, before);
            EXPECT_EQ(colour.Data[0], 7.0f);
            EXPECT_EQ(intensity.Data, nullptr);
        }
        omp_set_num_threads(omp_get_num_procs());
    }
}

// The load through rings of rows, without the whole-picture load behind it: a bracket is merged
// with the planes of the whole-picture merge on one thread, on two (one band per file, decoders
// and merge taking turns) and on sixteen (three bands per file); ranks that the first rows guess
// wrong are reported as such and merged right when given; a damaged file makes it fail.
TEST(MergeInRings, MergesAsTheWholePicturesOrReportsWhyNot) {
    TTempDir dir;
    const std::vector<std::string> bracket = WriteSampleBracket(dir.Path(), 1024, 768, 95);
    const int width = 256, height = 512;
    std::vector<unsigned char> brightTop = FlatPixels(width, height, 10, 10, 10);
    std::fill(brightTop.begin(), brightTop.begin() + std::ptrdiff_t(width) * 300 * 3, 200);
    const std::vector<std::string> misleading = {
        dir.Write("bright-top.jpg", EncodeFixture(width, height, brightTop)),
        dir.Write("even.jpg", EncodeFixture(width, height, FlatPixels(width, height, 130, 130, 130))),
        dir.Write("dark.jpg", EncodeFixture(width, height, FlatPixels(width, height, 20, 20, 20)))};
    const std::vector<unsigned char> middle = test::ReadBytes(bracket[1]);
    const std::string damaged =
        dir.Write("damaged.jpg", test::Cut(middle, (test::EntropyStart(middle) + test::EntropyEnd(middle)) / 2));
    struct TCase {
        const char* Name;
        std::vector<std::string> Names;
        bool GiveRanks;
        TRingOutcome Expected;
    };
    const TCase cases[] = {
        {"a bracket", {bracket[2], bracket[0], bracket[1]}, false, TRingOutcome::Merged},
        {"first rows misleading", misleading, false, TRingOutcome::WrongGuess},
        {"first rows misleading, ranks given", misleading, true, TRingOutcome::Merged},
        {"a damaged file", {bracket[0], damaged, bracket[2]}, false, TRingOutcome::Failed},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::unique_ptr<TSourceHdrBitmap[]> records(new TSourceHdrBitmap[3]);
        TUniversalBmpBase<float> expected, expectedIntensity;
        std::vector<int> order;
        if (c.Expected != TRingOutcome::Failed) {
            ASSERT_EQ(LoadExposures(c.Names, records.get()), 0);
            std::vector<std::int32_t> keys;
            for (int k = 0; k < 3; ++k) keys.push_back(records[k].BrightnessSum);
            order = RankOrder(keys.data(), 3);
            OrderExposures(records.get(), 3);
            MergeOrderedExposures(records.get(), 3, expected, 2.0f, 3.3f);
            expectedIntensity.Allocate(expected.Width, expected.Height, 1, 0, 0);
            ComputeLogIntensity(expected, expectedIntensity);
        }
        // 16 threads asked for from within a parallel region: the rings, planned for 15 threads,
        // get a team of one.
        for (const int threads : {1, 2, 16, -16}) {
            SCOPED_TRACE(threads);
            omp_set_num_threads(std::abs(threads));
            THeaders headers = ReadHeaders(c.Names);
            ASSERT_TRUE(headers.AllUsable());
            const TRankTables tables = RankTablesFor(3, 2.0f, 3.3f);
            TUniversalBmpBase<float> colour, intensity;
            colour.Allocate(headers.Size.Width, headers.Size.Height, 3, 0, 0);
            intensity.Allocate(headers.Size.Width, headers.Size.Height, 1, 0, 0);
            std::vector<int> ranks;
            TRingOutcome outcome = TRingOutcome::Failed;
            if (threads > 0) {
                outcome = MergeInRings(headers, tables, colour.Data, intensity.Data, c.GiveRanks ? &order : nullptr, ranks);
            } else {
#pragma omp parallel num_threads(2)
                if (omp_get_thread_num() == 0)
                    outcome =
                        MergeInRings(headers, tables, colour.Data, intensity.Data, c.GiveRanks ? &order : nullptr, ranks);
            }
            omp_set_num_threads(omp_get_num_procs());
            EXPECT_EQ(int(outcome), int(c.Expected));
            if (c.Expected == TRingOutcome::Failed) continue;
            EXPECT_EQ(ranks, order);
            if (c.Expected != TRingOutcome::Merged) continue;
            ASSERT_EQ(colour.ByteCount(), expected.ByteCount());
            EXPECT_EQ(std::memcmp(colour.Data, expected.Data, colour.ByteCount()), 0);
            EXPECT_EQ(std::memcmp(intensity.Data, expectedIntensity.Data, intensity.ByteCount()), 0);
        }
    }
}

}  // namespace
}  // namespace morvik
