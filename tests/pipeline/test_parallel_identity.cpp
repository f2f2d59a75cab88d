// The whole load-to-preview path gives the same bits with one thread and with many, and a bad
// exposure is reported the same way whatever the number of threads that decode the bracket.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "planes/ThreadCount.h"
#include "SampleScene.h"
#include "hdr/BadExposures.h"
#include "hdr/JpegDecoder.h"
#include "hdr/LogIntensity.h"
#include "hdr/MergeExposures.h"
#include "hdr/WholeFileDecoding.h"
#include "core/CpuFeatures.h"
#include "planes/VectorPaths.h"
#include "pipeline/Controls.h"
#include "pipeline/NaturalPipeline.h"
#include "pipeline/NewWindow.h"
#include "pipeline/PreviewPipeline.h"
#include "tonemap/ToneMap.h"

using namespace morvik;
using test::DecodeJpegFile;
using test::DecodeJpegFileOfSize;
using test::TTempDir;

namespace {

// Several threads even on a small machine, so that every parallel split is exercised.
int ManyThreads() { return std::max(4, omp_get_num_procs()); }

// Restores the thread count for the tests that follow.
using test::TThreadCount;

bool SameBytes(const TUniversalBmpBase<float>& a, const TUniversalBmpBase<float>& b) {
    return a.Width == b.Width && a.Height == b.Height && a.Channels == b.Channels && a.ByteCount() == b.ByteCount() &&
           std::memcmp(a.Data, b.Data, a.ByteCount()) == 0;
}

struct TVariant {
    const char* Name;
    bool TripleEma, Lanczos, Mantiuk;
};

// What one run of the preview path leaves behind.
struct TRun {
    TUniversalBmpBase<float> Colour, Intensity, Filtered;
    TBitmap24 Bitmap;
};

// The load as its phases run one after the other: decode every file, order, merge, then split
// into colour ratios and log intensity.
void MergeByPhases(const std::vector<std::string>& names, TUniversalBmpBase<float>& colour,
                   TUniversalBmpBase<float>& intensity) {
    std::vector<TSourceHdrBitmap> records(names.size());
    ASSERT_EQ(morvik::LoadExposures(names, records.data()), 0);
    OrderExposures(records.data(), int(records.size()));
    MergeOrderedExposures(records.data(), int(records.size()), colour, 2.0f, 3.3f);
    intensity.Allocate(colour.Width, colour.Height, 1, 0, 0);
    ComputeLogIntensity(colour, intensity);
}

// A bracket of about 5 megapixels, written once for the suite: large enough that every stage
// splits its work into many pieces (cells, chunks, rows), small enough to stay quick under the
// sanitizers too.
class ParallelIdentity : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Dir = new TTempDir;
        Names = WriteSampleBracket(Dir->Path(), 2736, 1824, 95);
        // Given brightest first, so that the order phase has work to do.
        std::reverse(Names.begin(), Names.end());
    }
    static void TearDownTestSuite() {
        delete Dir;
        Dir = nullptr;
    }

    // Load, then the bilateral stage and the render with the window's starting parameters.
    static void Load(int threads, TRun& run) {
        TThreadCount count(threads);
        ASSERT_EQ(LoadExposures(Names, float(ExposureStepField.Default), float(CameraGammaField.Default), run.Colour,
                                run.Intensity),
                  0);
    }
    static void Preview(int threads, const TUniversalBmpBase<float>& colour, const TUniversalBmpBase<float>& intensity,
                        const TVariant& variant, TRun& run) {
        TThreadCount count(threads);
        BilateralFilteredIntensity filter;
        InitialiseLikeNewWindow(filter);
        RunBilateralStage(filter, intensity, {variant.TripleEma, variant.Lanczos}, nullptr, nullptr);
        RenderPreview(filter, colour, intensity, variant.Mantiuk, run.Bitmap);
        run.Filtered.TakeOver(filter.Filtered);
    }

    static TTempDir* Dir;
    static std::vector<std::string> Names;
};

TTempDir* ParallelIdentity::Dir = nullptr;
std::vector<std::string> ParallelIdentity::Names;

// The comparisons with one thread, on the plain paths and on the AVX2 ones.
class ParallelIdentityOnBothPaths : public morvik::testing::OnBothPaths<ParallelIdentity> {};
MORVIK_ON_BOTH_PATHS(ParallelIdentityOnBothPaths);

TEST_P(ParallelIdentityOnBothPaths, EveryPlaneAndEveryByteMatchesTheSingleThreadRun) {
    TRun single, many;
    Load(1, single);
    Load(ManyThreads(), many);
    ASSERT_EQ(single.Colour.Width, 2736);
    EXPECT_TRUE(SameBytes(single.Colour, many.Colour)) << "colour ratios";
    EXPECT_TRUE(SameBytes(single.Intensity, many.Intensity)) << "log intensity";
    // The load decodes, merges and splits rows all at once; the phases one after the other give
    // the same planes.
    {
        TUniversalBmpBase<float> colour, intensity;
        MergeByPhases(Names, colour, intensity);
        EXPECT_TRUE(SameBytes(colour, many.Colour)) << "colour ratios against the phases one by one";
        EXPECT_TRUE(SameBytes(intensity, many.Intensity)) << "log intensity against the phases one by one";
    }

    const TVariant variants[] = {
        {"EMA, bilinear, plain colour", false, false, false},
        {"Triple EMA", true, false, false},
        {"Lanczos", false, true, false},
        {"Mantiuk", false, false, true},
        {"Triple EMA, Lanczos and Mantiuk", true, true, true},
    };
    for (const TVariant& v : variants) {
        SCOPED_TRACE(v.Name);
        // Both runs start from the single-thread planes, so that each stage is compared alone.
        Preview(1, single.Colour, single.Intensity, v, single);
        Preview(ManyThreads(), single.Colour, single.Intensity, v, many);
        EXPECT_TRUE(SameBytes(single.Filtered, many.Filtered)) << "filtered log intensity";
        ASSERT_EQ(single.Bitmap.Bytes.size(), many.Bitmap.Bytes.size());
        EXPECT_EQ(single.Bitmap.Width, many.Bitmap.Width);
        EXPECT_TRUE(single.Bitmap.Bytes == many.Bitmap.Bytes) << "preview bitmap";
        // The render maps straight into the bitmap; it must give the bytes of the plain steps:
        // a copy of the colour plane, ToneMap on it, and the copy written as bytes.
        BilateralFilteredIntensity filter;
        InitialiseLikeNewWindow(filter);
        RunBilateralStage(filter, single.Intensity, {v.TripleEma, v.Lanczos}, nullptr, nullptr);
        TUniversalBmpBase<float> display;
        display.CopyFrom(single.Colour);
        ToneMap(filter, single.Intensity, display, PreviewOutputScale, v.Mantiuk);
        TBitmap24 plain;
        WriteBitmap24(display, plain);
        EXPECT_TRUE(plain.Bytes == single.Bitmap.Bytes) << "render against copy, ToneMap and bytes";
        // The picture is a real one, not a flat field that any split would reproduce.
        const auto [lo, hi] = std::minmax_element(single.Bitmap.Bytes.begin(), single.Bitmap.Bytes.end());
        EXPECT_LT(int(*lo), 30);
        EXPECT_GT(int(*hi), 225);
    }
}

// The natural look's whole path, "Load" with "Natural look" ticked: merge into radiance and log
// luminance (the response calibrated on the way), base layer, render.
TEST_P(ParallelIdentityOnBothPaths, TheNaturalLookMatchesTheSingleThreadRun) {
    TRun runs[2];
    TNaturalMergeReport reports[2];
    const int threads[2] = {1, ManyThreads()};
    for (int i = 0; i < 2; ++i) {
        TThreadCount count(threads[i]);
        ASSERT_EQ(LoadNatural(Names, float(ExposureStepField.Default), float(CameraGammaField.Default),
                              runs[i].Colour, runs[i].Intensity, reports[i]),
                  0);
        const TNaturalLook look = NaturalLookAt(StartPositions(), NaturalContrastOf(reports[i]));
        BilateralFilteredIntensity filter;
        InitialiseLikeNewWindow(filter);
        RunNaturalStage(look, runs[i].Intensity, filter);
        RenderNaturalPreview(look, runs[i].Colour, runs[i].Intensity, filter, runs[i].Bitmap);
        runs[i].Filtered.TakeOver(filter.Filtered);
    }
    EXPECT_EQ(reports[0].Response.Status, TResponseStatus::Calibrated);
    EXPECT_TRUE(reports[0].Response.Linear == reports[1].Response.Linear) << "response";
    EXPECT_TRUE(SameBytes(runs[0].Colour, runs[1].Colour)) << "radiance";
    EXPECT_TRUE(SameBytes(runs[0].Intensity, runs[1].Intensity)) << "log luminance";
    EXPECT_TRUE(SameBytes(runs[0].Filtered, runs[1].Filtered)) << "base";
    EXPECT_EQ(runs[0].Bitmap.Width, 2736);
    EXPECT_TRUE(runs[0].Bitmap.Bytes == runs[1].Bitmap.Bytes) << "preview bitmap";
    // A real picture, not a flat field that any split would reproduce.
    const auto [lo, hi] = std::minmax_element(runs[0].Bitmap.Bytes.begin(), runs[0].Bitmap.Bytes.end());
    EXPECT_GT(int(*hi) - int(*lo), 150);
}

// Restores the AVX2 paths for the tests that follow.
struct TPlainPaths {
    TPlainPaths() { AllowAvx2(false); }
    ~TPlainPaths() { AllowAvx2(true); }
};

// The plain paths of every kernel give the bits of the vector ones: the load, the stage and the
// render, in the variants that take other kernels.
TEST_F(ParallelIdentity, PlainPathsGiveTheBitsOfTheVectorOnes) {
    if (!morvik::testing::ProcessorHasAvx2())
        GTEST_SKIP() << "this processor has no AVX2: there are no vector paths to compare the plain ones with";
    ASSERT_TRUE(UseAvx2());
    TRun vector, plain;
    Load(ManyThreads(), vector);
    {
        TPlainPaths off;
        Load(ManyThreads(), plain);
    }
    EXPECT_TRUE(SameBytes(vector.Colour, plain.Colour)) << "colour ratios";
    EXPECT_TRUE(SameBytes(vector.Intensity, plain.Intensity)) << "log intensity";
    const TVariant variants[] = {
        {"EMA, bilinear, plain colour", false, false, false},
        {"Mantiuk", false, false, true},
    };
    for (const TVariant& v : variants) {
        SCOPED_TRACE(v.Name);
        Preview(ManyThreads(), vector.Colour, vector.Intensity, v, vector);
        {
            TPlainPaths off;
            Preview(ManyThreads(), vector.Colour, vector.Intensity, v, plain);
        }
        EXPECT_TRUE(SameBytes(vector.Filtered, plain.Filtered)) << "filtered log intensity";
        EXPECT_TRUE(vector.Bitmap.Bytes == plain.Bitmap.Bytes) << "preview bitmap";
    }
}

TEST(ParallelLoad, ExposuresWhoseTopRowsRankOtherwiseThanTheWholePictureMergeInTheirTrueOrder) {
    // The top quarter of each picture ranks the three the other way round from the whole
    // pictures, so a merge that starts before the pictures are complete must not keep the order
    // that the first rows suggest.
    TTempDir dir;
    const int width = 1600, height = 1200;
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        std::vector<unsigned char> pixels(std::size_t(width) * height * 3);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    pixels[(std::size_t(y) * width + x) * 3 + c] = static_cast<unsigned char>(
                        (y < height / 4 ? 200 - 60 * i : 40 + 60 * i) + (x * 7 + y * 3 + c * 5) % 16);
        names.push_back(dir.Write("exposure" + std::to_string(i) + ".jpg", test::EncodeFixture(width, height, pixels, JCS_RGB, 90)));
    }
    TUniversalBmpBase<float> colour, intensity;
    MergeByPhases(names, colour, intensity);
    for (const int threads : {1, 2, ManyThreads()}) {
        SCOPED_TRACE(threads);
        TThreadCount count(threads);
        TUniversalBmpBase<float> streamed, streamedIntensity;
        ASSERT_EQ(MergeExposuresWithLogIntensity(names, streamed, streamedIntensity, 2.0f, 3.3f), 0);
        EXPECT_TRUE(SameBytes(colour, streamed));
        EXPECT_TRUE(SameBytes(intensity, streamedIntensity));
    }
}

// How a load ended: its result, or the text of the error it raised.
struct TOutcome {
    int Result = 0;
    std::string Error;
};

template <typename Load>
TOutcome OutcomeOf(Load&& load) {
    TOutcome outcome;
    try {
        outcome.Result = load();
    } catch (const std::exception& e) {
        outcome.Error = e.what();
    }
    return outcome;
}

// The load as the files are to be reported: decoded one after the other in list order, the
// first failure ending it.
int LoadOneByOne(const std::vector<std::string>& names) {
    TUniversalBmpBase<unsigned char> first, other;
    DecodeJpegFile(names[0], first);
    if (first.Width == 0 || first.Height == 0) return 1;
    for (std::size_t i = 1; i < names.size(); ++i)
        if (!DecodeJpegFileOfSize(names[i], {first.Width, first.Height}, other)) return int(i) + 1;
    return 0;
}

// A textured picture large enough to be decoded and merged by several threads, and the same
// with a stray marker early in its entropy-coded data, which the decoder rejects.
std::vector<unsigned char> LargeTextured(int width = 320) {
    return test::EncodeFixture(width, 240, test::TexturedPixels(width, 240), JCS_RGB, 90, JCS_YCbCr);
}

std::vector<unsigned char> LargeBroken(unsigned char code) {
    std::vector<unsigned char> jpeg = LargeTextured();
    const std::size_t at = test::EntropyStart(jpeg) + 10;
    jpeg[at] = 0xFF;
    jpeg[at + 1] = code;
    return jpeg;
}

TEST(ParallelLoad, BadSecondOfThreeFilesIsReportedAsInListOrderWhateverTheThreads) {
    TTempDir dir;
    const std::string good = dir.Write("good.jpg", test::Textured());
    const std::string good3 = dir.Write("good3.jpg", test::Textured());
    const std::string missing = dir.File("never-there.jpg");
    const std::string largeGood = dir.Write("large.jpg", LargeTextured());
    const std::string largeGood3 = dir.Write("large3.jpg", LargeTextured());
    const std::string narrower = dir.Write("narrow.jpg", LargeTextured(319));
    const std::string brokenFirst = dir.Write("broken1.jpg", LargeBroken(0xD8));
    const std::string brokenSecond = dir.Write("broken2.jpg", LargeBroken(0xC0));

    struct TCase {
        std::string Name;
        std::vector<std::string> Names;
        std::string Blamed;  // the file the report must be about (a result code blames position 2)
    };
    std::vector<TCase> cases;
    std::vector<std::unique_ptr<TTempDir>> folders;  // every bad file of the table in a folder of its own
    for (const test::TBadExposure& bad : test::BadExposures) {
        folders.push_back(std::make_unique<TTempDir>());
        const std::string file = bad.Make(*folders.back());
        cases.push_back({bad.Name, {good, file, good3}, file});
    }
    // Pictures that several threads decode and merge: failures found while decoding (not from
    // the header) at one position, and others later.
    cases.push_back({"second narrower, third missing", {largeGood, narrower, missing}, narrower});
    cases.push_back({"first broken in its data, second narrower", {brokenFirst, narrower, largeGood3}, brokenFirst});
    cases.push_back({"second broken in its data, third missing", {largeGood, brokenSecond, missing}, brokenSecond});
    cases.push_back({"second broken in its data, third whole", {largeGood, brokenSecond, largeGood3}, brokenSecond});
    cases.push_back({"first and second broken in their data", {brokenFirst, brokenSecond, largeGood3}, brokenFirst});

    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TOutcome reference = OutcomeOf([&] { return LoadOneByOne(c.Names); });
        const bool secondsPosition = reference.Result == 2 && c.Blamed == c.Names[1];
        EXPECT_TRUE(secondsPosition || reference.Error.find(c.Blamed) != std::string::npos)
            << "result " << reference.Result << ", error \"" << reference.Error << "\"";
        for (const int threads : {1, 2, ManyThreads()}) {
            SCOPED_TRACE(threads);
            TThreadCount count(threads);
            TUniversalBmpBase<float> output;
            output.Allocate(1, 1, 3, 0, 0);
            output.Data[0] = 7.0f;
            float* const before = output.Data;
            const TOutcome outcome = OutcomeOf([&] { return MergeExposures(c.Names, output, 2.0f, 3.3f); });
            EXPECT_EQ(outcome.Result, reference.Result);
            EXPECT_EQ(outcome.Error, reference.Error);
            EXPECT_EQ(output.Data, before);
            EXPECT_EQ(output.Data[0], 7.0f);
        }
    }
}

}  // namespace
