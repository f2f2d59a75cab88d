// The natural look's merge: response calibration and the physically based merge, on brackets
// made by a simulated camera from scenes of known radiance.
#include <omp.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JpegFixtures.h"
#include "SampleScene.h"
#include "hdr/JpegDecoder.h"
#include "hdr/NaturalMerge.h"
#include "hdr/ResponseCurve.h"
#include "core/CpuFeatures.h"
#include "core/PolynomialLog2.h"
#include "planes/VectorPaths.h"

namespace morvik {
namespace {

using test::TTempDir;

// ---- A simulated camera --------------------------------------------------------------------

// A camera's tone curve: exposure x (1 = white) to a value in 0 .. 1, and back.
struct TCameraCurve {
    const char* Name;
    std::function<double(double)> Encode;
    std::function<double(double)> Decode;
};

// A log-like curve, steep in the shadows and flat towards white, as the cameras of real
// brackets render, and a plain gamma curve.
const TCameraCurve LogCamera{"log camera", [](double x) { return std::log2(1.0 + 16.0 * x) / std::log2(17.0); },
                             [](double y) { return (std::pow(17.0, y) - 1.0) / 16.0; }};
const TCameraCurve GammaCamera{"gamma 2.2 camera", [](double x) { return std::pow(x, 1.0 / 2.2); },
                               [](double y) { return std::pow(y, 2.2); }};

// The frames' exposures: two EV apart, the brightest at 1.
constexpr int Frames = 3;
constexpr double FrameExposure[Frames] = {1.0 / 16.0, 1.0 / 4.0, 1.0};

unsigned char Sample(const TCameraCurve& camera, double exposure, double noise) {
    const double x = std::min(1.0, exposure);
    return static_cast<unsigned char>(std::clamp(std::lround(255.0 * camera.Encode(x) + noise), 0L, 255L));
}

// A grey scene (radiance per pixel) seen by `camera` in the three frames, darkest first, with
// a sample noise of up to `noise` values (seeded).
std::unique_ptr<TSourceHdrBitmap[]> Photograph(const std::vector<double>& radiance, int width, int height,
                                               const TCameraCurve& camera, double noise = 0.0) {
    std::unique_ptr<TSourceHdrBitmap[]> ranks(new TSourceHdrBitmap[Frames]);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(-noise, noise);
    for (int k = 0; k < Frames; ++k) {
        ranks[k].Pixels.Allocate(width, height, 3, 0, 0);
        for (std::size_t i = 0; i < radiance.size(); ++i) {
            const unsigned char v = Sample(camera, radiance[i] * FrameExposure[k], noise > 0.0 ? jitter(random) : 0.0);
            std::memset(ranks[k].Pixels.Data + 3 * i, v, 3);
        }
    }
    return ranks;
}

// Tiles of 12 x 12 pixels, each of one radiance, spread evenly in EV from 2^-12 to 2^1 and
// placed in a seeded random order: flat patches of every brightness, as the calibration needs.
constexpr int TileSide = 12, TilesAcross = 24;
std::vector<double> TileScene() {
    const int tiles = TilesAcross * TilesAcross, side = TileSide * TilesAcross;
    std::vector<double> level(static_cast<std::size_t>(tiles));
    for (int t = 0; t < tiles; ++t) level[std::size_t(t)] = std::exp2(-12.0 + 13.0 * t / (tiles - 1));
    std::shuffle(level.begin(), level.end(), std::mt19937(3));
    std::vector<double> radiance(static_cast<std::size_t>(side) * side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            radiance[std::size_t(y) * side + x] = level[std::size_t(y / TileSide) * TilesAcross + std::size_t(x / TileSide)];
    return radiance;
}

std::vector<double> Relative() { return {1.0, 4.0, 16.0}; }

// ---- Calibration ---------------------------------------------------------------------------

// The calibrated curve follows the camera's within 0.05 EV over the values 16 .. 240 (relative to
// value 128: the curve is only defined up to a factor), for a log-like camera whose curve is far
// from any gamma and for a gamma camera, with and without sample noise.
TEST(CalibrateResponse, RecoversTheCameraCurveFromABracket) {
    const std::vector<double> scene = TileScene();
    const int side = TileSide * TilesAcross;
    for (const TCameraCurve* camera : {&LogCamera, &GammaCamera}) {
        for (const double noise : {0.0, 1.5}) {
            SCOPED_TRACE(std::string(camera->Name) + ", noise " + std::to_string(noise));
            auto ranks = Photograph(scene, side, side, *camera, noise);
            const TResponseCurve curve = CalibrateResponse(ranks.get(), Frames, Relative(), 2.2f);
            ASSERT_EQ(curve.Status, TResponseStatus::Calibrated);
            EXPECT_GE(curve.UsablePixels, 100);
            const double anchor = camera->Decode(128.0 / 255.0);
            double worst = 0.0;
            for (int v = 16; v <= 240; ++v) {
                const double expected = std::log2(camera->Decode(v / 255.0) / anchor);
                const double found = std::log2(curve.Linear[std::size_t(v)] / curve.Linear[128]);
                worst = std::max(worst, std::abs(found - expected));
            }
            EXPECT_LT(worst, 0.05) << "largest error in EV";
            for (int v = 1; v < 256; ++v) ASSERT_GT(curve.Linear[std::size_t(v)], curve.Linear[std::size_t(v) - 1]);
            EXPECT_EQ(curve.Linear[255], 1.0);
        }
    }
}

// A fit with almost no smoothness follows the noise of the samples; the curve it gives still
// rises from every value to the next (by at least a tenth of a percent), so that the merge stays
// monotonic in scene light.
TEST(CalibrateResponse, ACurveFitToNoisySamplesStillRises) {
    const int side = TileSide * TilesAcross;
    auto ranks = Photograph(TileScene(), side, side, LogCamera, 4.0);
    TCalibrationSettings rough;
    rough.Smoothness = 1e-4;
    const TResponseCurve curve = CalibrateResponse(ranks.get(), Frames, Relative(), 2.2f, rough);
    ASSERT_EQ(curve.Status, TResponseStatus::Calibrated);
    for (int v = 1; v < 256; ++v)
        EXPECT_GE(curve.Linear[std::size_t(v)] / curve.Linear[std::size_t(v) - 1], std::exp(1e-3) * (1.0 - 1e-12)) << v;
}

// Brackets that cannot tie a curve down fall back to the camera-gamma curve and say why; the
// load does not fail.
TEST(CalibrateResponse, FallsBackToTheGammaCurveWhenItCannotBeSolved) {
    const int side = TileSide * TilesAcross;
    const std::vector<double> tiles = TileScene();
    const std::vector<double> flat(std::size_t(side) * side, 0.02);
    struct TCase {
        const char* Name;
        const std::vector<double>* Scene;
        int Count;
        std::vector<double> Exposures;
        TResponseStatus Expected;
    };
    const TCase cases[] = {
        {"one frame", &tiles, 1, {1.0}, TResponseStatus::FallbackOneFrame},
        {"a flat grey wall", &flat, 3, Relative(), TResponseStatus::FallbackTooFewPixels},
        {"exposures against the pictures", &tiles, 3, {16.0, 4.0, 1.0}, TResponseStatus::FallbackUnsolvable},
    };
    const TResponseCurve gamma = CameraGammaResponse(3.3f);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto ranks = Photograph(*c.Scene, side, side, LogCamera);
        const TResponseCurve curve = CalibrateResponse(ranks.get(), c.Count, c.Exposures, 3.3f);
        EXPECT_EQ(curve.Status, c.Expected);
        EXPECT_EQ(curve.Linear, gamma.Linear);
        EXPECT_NE(ResponseStatusText(curve.Status, curve.UsablePixels).find("camera gamma used"), std::string::npos);
    }
}

// ---- The merge -----------------------------------------------------------------------------

// The merge's tests run on the plain paths and on the AVX2 ones.
class NaturalMergePaths : public testing::BothPaths {};
MORVIK_ON_BOTH_PATHS(NaturalMergePaths);

// A ramp of known radiance over 20 EV, photographed by the log camera, calibrated from the tiles
// above it and merged: where some frame sees the ramp (the darkest frame not clipped, the
// brightest at least at value 32), the radiance is recovered within 3 % (up to the one factor
// the calibration leaves free) and never falls by more than 0.1 % from one pixel to the next,
// the sample quantisation's doing. Beyond the darkest frame's white every pixel is that white,
// below the brightest frame's black that black.
TEST_P(NaturalMergePaths, RadianceRisesWithSceneLightAndIsRecovered) {
    const int side = TileSide * TilesAcross, rampRows = 4;
    std::vector<double> scene = TileScene();
    for (int y = 0; y < rampRows; ++y)
        for (int x = 0; x < side; ++x) scene.push_back(std::exp2(-14.0 + 20.0 * x / (side - 1)));
    const int height = side + rampRows;
    auto ranks = Photograph(scene, side, height, LogCamera);
    const TResponseCurve curve = CalibrateResponse(ranks.get(), Frames, Relative(), 2.2f);
    ASSERT_EQ(curve.Status, TResponseStatus::Calibrated);
    TUniversalBmpBase<float> radiance;
    NaturalMergeRanks(ranks.get(), Frames, Relative(), curve, radiance);
    ASSERT_EQ(radiance.Width, side);
    ASSERT_EQ(radiance.Height, height);

    const float* ramp = radiance.Row(height - 1);
    const double* truth = scene.data() + std::size_t(height - 1) * side;
    const double darkestWhite = 1.0 / FrameExposure[0];
    // One step of the log camera's value is about 4 % of exposure at value 32 (6 % at 16).
    const double brightestBlack = LogCamera.Decode(32.0 / 255.0) / FrameExposure[Frames - 1];
    const auto seenByAFrame = [&](int x) { return truth[x] < darkestWhite && truth[x] > brightestBlack; };
    // The scale: the median of recovered over true radiance.
    std::vector<double> ratios;
    for (int x = 0; x < side; ++x)
        if (seenByAFrame(x)) ratios.push_back(double(ramp[3 * x]) / truth[x]);
    ASSERT_GT(ratios.size(), std::size_t(side / 3));
    std::nth_element(ratios.begin(), ratios.begin() + std::ptrdiff_t(ratios.size() / 2), ratios.end());
    const double scale = ratios[ratios.size() / 2];
    for (int x = 0; x < side; ++x) {
        const float* px = ramp + 3 * x;
        EXPECT_EQ(px[0], px[1]);
        EXPECT_EQ(px[1], px[2]);
        if (x > 0) {
            EXPECT_GE(px[0], ramp[3 * (x - 1)] * 0.999f) << "pixel " << x;
        }
        if (seenByAFrame(x)) {
            EXPECT_NEAR(px[0] / (scale * truth[x]), 1.0, 0.03) << "pixel " << x;
        }
        if (truth[x] >= darkestWhite) {
            EXPECT_EQ(px[0], float(curve.Linear[255] / Relative()[0]));
        }
        if (ranks[Frames - 1].Pixels.Row(height - 1)[3 * x] == 0) {
            EXPECT_EQ(px[0], float(curve.Linear[0] / Relative()[Frames - 1]));
        }
    }
}

std::unique_ptr<TSourceHdrBitmap[]> OnePixelRanks(const std::vector<std::array<unsigned char, 3>>& pixels) {
    std::unique_ptr<TSourceHdrBitmap[]> ranks(new TSourceHdrBitmap[pixels.size()]);
    for (std::size_t k = 0; k < pixels.size(); ++k) {
        ranks[k].Pixels.Allocate(1, 1, 3, 0, 0);
        std::memcpy(ranks[k].Pixels.Data, pixels[k].data(), 3);
    }
    return ranks;
}

// Single pixels of three frames (exposures 1, 4, 16, camera gamma 2.2): which frames weigh, and
// what a pixel that no frame exposes well becomes. The weight comes from the brightest channel,
// so one clipped channel takes the whole pixel of that frame out and the hue of the frames that
// remain is kept.
TEST_P(NaturalMergePaths, WeightsComeFromTheBrightestChannelAndUnseenPixelsFromTheEndFrames) {
    const TResponseCurve curve = CameraGammaResponse(2.2f);
    const auto radiance = [&](int v, int k) { return float(curve.Linear[std::size_t(v)] / Relative()[std::size_t(k)]); };
    struct TCase {
        const char* Name;
        std::vector<std::array<unsigned char, 3>> Pixels;
        std::array<float, 3> Expected;
    };
    const TCase cases[] = {
        {"clipped in every frame: the darkest frame's value", {{255, 255, 250}, {255, 255, 255}, {255, 255, 255}},
         {radiance(255, 0), radiance(255, 0), radiance(250, 0)}},
        {"black in every frame: the brightest frame's value", {{0, 0, 0}, {1, 0, 2}, {2, 1, 0}},
         {radiance(2, 2), radiance(1, 2), radiance(0, 2)}},
        {"red clipped in the middle frame: only the darkest weighs", {{120, 40, 20}, {252, 80, 40}, {255, 160, 80}},
         {radiance(120, 0), radiance(40, 0), radiance(20, 0)}},
        {"blue clipped in the middle frame: only the darkest weighs", {{20, 40, 120}, {40, 80, 252}, {80, 160, 255}},
         {radiance(20, 0), radiance(40, 0), radiance(120, 0)}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto ranks = OnePixelRanks(c.Pixels);
        TUniversalBmpBase<float> out;
        NaturalMergeRanks(ranks.get(), Frames, Relative(), curve, out);
        for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(out.Data[ch], c.Expected[std::size_t(ch)]) << "channel " << ch;
    }

    // Two frames that both see the pixel: the mean of their estimates with the hats of their
    // brightest channels (100 - 2 and 250 - 200) as weights.
    auto ranks = OnePixelRanks({{100, 50, 30}, {200, 100, 60}, {255, 255, 255}});
    TUniversalBmpBase<float> out;
    NaturalMergeRanks(ranks.get(), Frames, Relative(), curve, out);
    const std::array<std::size_t, 3> dark = {100, 50, 30}, middle = {200, 100, 60};
    for (std::size_t ch = 0; ch < 3; ++ch) {
        const double expected = (98.0 * curve.Linear[dark[ch]] / 1.0 + 50.0 * curve.Linear[middle[ch]] / 4.0) / 148.0;
        EXPECT_FLOAT_EQ(out.Data[ch], float(expected));
    }
}

// The merge of one pixel written out: one hat weight per frame from the brightest channel, each
// frame's estimate Linear[v] / t_k, their weighted mean in double, rounded once; a pixel no frame
// weighs takes the darkest frame's estimate when it is clipped there, else the brightest's.
std::array<float, 3> ReferenceMergePixel(const TSourceHdrBitmap* ranks, int count, const std::vector<double>& t,
                                         const TResponseCurve& curve, std::size_t at) {
    const auto hat = [](int v) { return v <= 2 || v >= 250 ? 0.0 : double(std::min(v - 2, 250 - v)); };
    double sum[3] = {0.0, 0.0, 0.0}, weights = 0.0;
    for (int k = 0; k < count; ++k) {
        const unsigned char* v = ranks[k].Pixels.Data + at;
        const double w = hat(std::max({v[0], v[1], v[2]}));
        if (w == 0.0) continue;
        for (int c = 0; c < 3; ++c) sum[c] += w * (curve.Linear[v[c]] / t[std::size_t(k)]);
        weights += w;
    }
    std::array<float, 3> e{};
    const unsigned char* darkest = ranks[0].Pixels.Data + at;
    const int k = std::max({darkest[0], darkest[1], darkest[2]}) >= 250 ? 0 : count - 1;
    for (int c = 0; c < 3; ++c)
        e[std::size_t(c)] = weights > 0.0 ? float(sum[c] / weights)
                                          : float(curve.Linear[ranks[k].Pixels.Data[at + std::size_t(c)]] / t[std::size_t(k)]);
    return e;
}

// The log luminance written out: Rec. 709 in double, rounded to float, floored at the smallest
// normal float, and log2 by the polynomial.
float ReferenceLogLuminance(const float* px) {
    const float y = float(0.2126 * double(px[0]) + 0.7152 * double(px[1]) + 0.0722 * double(px[2]));
    return PolyLog2(std::max(y, std::numeric_limits<float>::min()));
}

// Random samples on rows of several widths (so that the vector code leaves a tail), one to four
// ranks, with a black and a clipped row among them, where the weights vanish and the end frames'
// values are taken, and rows where only the darkest frame is clipped; merged alone and with the
// log luminance (which the vector code takes from the merged values it holds).
TEST_P(NaturalMergePaths, MergeGivesTheBitsOfItsFormula) {
    const TResponseCurve curve = CameraGammaResponse(2.4f);
    for (const int count : {1, 2, 3, 4}) {
        for (const int width : {1, 5, 6, 9, 61}) {
            SCOPED_TRACE("count " + std::to_string(count) + ", width " + std::to_string(width));
            std::mt19937 random(13);
            std::unique_ptr<TSourceHdrBitmap[]> ranks(new TSourceHdrBitmap[std::size_t(count)]);
            for (int k = 0; k < count; ++k) {
                ranks[k].Pixels.Allocate(width, 6, 3, 0, 0);
                for (std::size_t i = 0; i < ranks[k].Pixels.ByteCount(); ++i)
                    ranks[k].Pixels.Data[i] = static_cast<unsigned char>(random());
                std::memset(ranks[k].Pixels.Row(1), 1, std::size_t(width) * 3);
                std::memset(ranks[k].Pixels.Row(2), 252, std::size_t(width) * 3);
                if (k > 0) std::memset(ranks[k].Pixels.Row(3), 0, std::size_t(width) * 3);
            }
            std::memset(ranks[0].Pixels.Row(3), 251, std::size_t(width) * 3);
            std::vector<double> exposures;
            for (int k = 0; k < count; ++k) exposures.push_back(std::pow(3.7, k));
            TUniversalBmpBase<float> merged, withLogs, logs;
            NaturalMergeRanks(ranks.get(), count, exposures, curve, merged);
            NaturalMergeRanks(ranks.get(), count, exposures, curve, withLogs, &logs);
            for (std::size_t at = 0; at < std::size_t(width) * 6 * 3; at += 3) {
                const std::array<float, 3> expected = ReferenceMergePixel(ranks.get(), count, exposures, curve, at);
                for (std::size_t c = 0; c < 3; ++c) {
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(merged.Data[at + c]), std::bit_cast<std::uint32_t>(expected[c]))
                        << "pixel " << at / 3 << ", channel " << c;
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(withLogs.Data[at + c]), std::bit_cast<std::uint32_t>(expected[c]))
                        << "pixel " << at / 3 << ", channel " << c << ", with the log luminance";
                }
                ASSERT_EQ(std::bit_cast<std::uint32_t>(logs.Data[at / 3]),
                          std::bit_cast<std::uint32_t>(ReferenceLogLuminance(expected.data())))
                    << "pixel " << at / 3;
            }
        }
    }
}

// Seeded pixels over 40 EV, a black one among them, on runs of every length up to 19 and a long
// one: the bits of the formula (NaN, infinite and negative channels included), within 4e-6 of
// log2 of the luminance (whose float rounding alone moves it by up to 1e-7 per EV of its size),
// and the black pixel at log2 of the smallest normal float.
TEST_P(NaturalMergePaths, LogLuminanceIsLog2OfTheRec709Luminance) {
    std::mt19937 random(21);
    std::uniform_real_distribution<double> ev(-30.0, 10.0), tint(0.2, 1.0);
    const std::size_t longest = 1003;
    std::vector<float> rgb(3 * longest);
    for (std::size_t i = 0; i < longest; ++i) {
        const double y = std::exp2(ev(random));
        for (int c = 0; c < 3; ++c) rgb[3 * i + std::size_t(c)] = float(y * tint(random));
    }
    std::fill(rgb.begin() + 30, rgb.begin() + 33, 0.0f);
    std::vector<float> special = rgb;
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -2.0f, 1e-42f};
    for (std::size_t i = 0; i < 40; ++i) special[7 * i] = odd[i % 4];
    for (const std::vector<float>* input : {&rgb, &special}) {
        for (std::size_t count = 1; count <= longest; count = count < 19 ? count + 1 : longest) {
            SCOPED_TRACE("count " + std::to_string(count));
            std::vector<float> found(count);
            NaturalLogLuminanceRun(input->data(), found.data(), count);
            for (std::size_t i = 0; i < count; ++i)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(found[i]),
                          std::bit_cast<std::uint32_t>(ReferenceLogLuminance(input->data() + 3 * i)))
                    << "pixel " << i;
            if (count == longest) break;
        }
    }
    std::vector<float> found(longest);
    NaturalLogLuminanceRun(rgb.data(), found.data(), longest);
    for (std::size_t i = 0; i < longest; ++i) {
        const float* px = rgb.data() + 3 * i;
        const double y = 0.2126 * px[0] + 0.7152 * px[1] + 0.0722 * px[2];
        if (i == 10) {
            EXPECT_EQ(found[i], -126.0f);
        } else {
            EXPECT_NEAR(found[i], std::log2(y), 4e-6) << "pixel " << i;
        }
    }
}

// ---- Exposures -------------------------------------------------------------------------------

// Without metadata the exposures are the step's powers; measured from the tiles they come out
// within 2 % of the truth (4 and 16), and a bracket whose frames share no well-exposed pixel
// keeps the step and says so.
TEST(NaturalMerge, ExposuresFromTheStepOrMeasuredFromTheOverlap) {
    EXPECT_EQ(StepExposures(3, 2.0f), (std::vector<double>{1.0, 2.0, 4.0}));
    const int side = TileSide * TilesAcross;
    auto ranks = Photograph(TileScene(), side, side, GammaCamera);
    TExposureSource source{};
    const std::vector<double> measured = EstimateExposures(ranks.get(), Frames, CameraGammaResponse(2.2f), 2.0f, source);
    EXPECT_EQ(source, TExposureSource::Estimated);
    ASSERT_EQ(measured.size(), 3u);
    EXPECT_NEAR(measured[1] / 4.0, 1.0, 0.02);
    EXPECT_NEAR(measured[2] / 16.0, 1.0, 0.02);

    // Frames of 10, 240 and 255 everywhere: no pixel is well exposed in two neighbours.
    std::unique_ptr<TSourceHdrBitmap[]> apart(new TSourceHdrBitmap[Frames]);
    const unsigned char value[Frames] = {10, 240, 255};
    for (int k = 0; k < Frames; ++k) {
        apart[k].Pixels.Allocate(side, side, 3, 0, 0);
        std::memset(apart[k].Pixels.Data, value[k], apart[k].Pixels.ByteCount());
    }
    const std::vector<double> kept = EstimateExposures(apart.get(), Frames, CameraGammaResponse(2.2f), 2.0f, source);
    EXPECT_EQ(source, TExposureSource::EstimateFellBack);
    EXPECT_EQ(kept, StepExposures(3, 2.0f));
}

// ---- Loading in bands ----------------------------------------------------------------------

// What a load leaves: its result, or the error it raised, and the records.
struct TLoad {
    std::int32_t Result = -1;
    std::string Error;
    std::vector<std::vector<unsigned char>> Pixels;
    std::vector<std::int32_t> Keys;
};

template <typename TLoader>
TLoad Load(const std::vector<std::string>& names, TLoader loader) {
    TLoad load;
    std::unique_ptr<TSourceHdrBitmap[]> records(new TSourceHdrBitmap[names.size()]);
    try {
        load.Result = loader(names, records.get());
    } catch (const EJpegError& e) {
        load.Error = e.what();
        return load;
    }
    for (std::size_t i = 0; load.Result == 0 && i < names.size(); ++i) {
        const TUniversalBmpBase<unsigned char>& p = records[i].Pixels;
        load.Pixels.emplace_back(p.Data, p.Data + p.ByteCount());
        load.Keys.push_back(records[i].BrightnessSum);
    }
    return load;
}

// Decoded in bands on many threads, the files give the records, results and errors of a load
// that decodes each file from the top: for files of one scan, a progressive one among them, one
// cut short in its lower part (whose bands fail and which is decoded again from the top), one of
// another size and one that is no JPEG.
TEST(LoadExposuresInBands, GivesWhatLoadingEachFileFromTheTopGives) {
    TTempDir dir;
    const std::vector<std::string> bracket = WriteSampleBracket(dir.Path(), 1024, 768, 95);
    const std::vector<unsigned char> middle = test::ReadBytes(bracket[1]);
    const test::TDecodedFixture decoded = test::DecodeFixture(middle);
    const std::string progressive = dir.Write(
        "progressive.jpg", test::EncodeFixture(decoded.Width, decoded.Height, decoded.Rgb, JCS_RGB, 95, JCS_YCbCr,
                                               {2, 2, 0, true}));
    const std::size_t sos = test::FindMarker(middle, 0xDA);
    const std::string cut = dir.Write(
        "cut.jpg", std::vector<unsigned char>(middle.begin(), middle.begin() + std::ptrdiff_t(sos + (middle.size() - sos) * 2 / 3)));
    const std::string small = dir.Write("small.jpg", test::EncodeFixture(8, 8, test::FlatPixels(8, 8, 9, 9, 9)));
    const std::string junk = dir.Write("junk.jpg", std::vector<unsigned char>(500, 0x55));
    const std::vector<std::vector<std::string>> cases = {
        bracket, {bracket[0], progressive, bracket[2]}, {bracket[0], cut, bracket[2]},
        {bracket[0], small, bracket[2]}, {bracket[0], bracket[1], junk}};
    const int threads = omp_get_max_threads();
    for (const auto& names : cases) {
        SCOPED_TRACE(names[1] + " " + names[2]);
        omp_set_num_threads(16);  // three bands per file
        const TLoad banded = Load(names, LoadExposuresInBands);
        omp_set_num_threads(threads);
        const TLoad whole = Load(names, static_cast<std::int32_t (*)(const std::vector<std::string>&, TSourceHdrBitmap*)>(LoadExposures));
        EXPECT_EQ(banded.Result, whole.Result);
        EXPECT_EQ(banded.Error, whole.Error);
        EXPECT_EQ(banded.Keys, whole.Keys);
        EXPECT_TRUE(banded.Pixels == whole.Pixels);
    }
}

// ---- Threads -------------------------------------------------------------------------------

// The whole natural load from files, on one thread and on many, on either path: the same curve, exposures and
// radiance, bit for bit; the log luminance taken row by row during the merge is that of the
// merged plane.
TEST_P(NaturalMergePaths, OneThreadAndManyGiveTheSameBits) {
    TTempDir dir;
    const std::vector<std::string> names = WriteSampleBracket(dir.Path(), 1200, 800, 95);
    TNaturalMergeSettings settings;
    settings.EstimateExposures = true;
    TUniversalBmpBase<float> one, many, manyLogs;
    TNaturalMergeReport oneReport, manyReport;
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    ASSERT_EQ(NaturalMergeFiles(names, settings, one, oneReport), 0);
    omp_set_num_threads(std::max(4, threads));
    ASSERT_EQ(NaturalMergeFiles(names, settings, many, manyReport, &manyLogs), 0);
    omp_set_num_threads(threads);
    EXPECT_EQ(oneReport.Response.Status, TResponseStatus::Calibrated);
    EXPECT_EQ(oneReport.Response.Linear, manyReport.Response.Linear);
    EXPECT_EQ(oneReport.Exposures, manyReport.Exposures);
    ASSERT_EQ(one.ByteCount(), many.ByteCount());
    EXPECT_EQ(std::memcmp(one.Data, many.Data, one.ByteCount()), 0);
    TUniversalBmpBase<float> logs;
    NaturalLogLuminance(one, logs);
    ASSERT_EQ(logs.ByteCount(), manyLogs.ByteCount());
    EXPECT_EQ(std::memcmp(logs.Data, manyLogs.Data, logs.ByteCount()), 0);
}

// The merge that consumes its ranks gives the planes of the one that keeps them, on one thread and
// on several, and the ranks' memory goes back as it proceeds: a whole huge page of a rank's
// random samples reads as zeros afterwards.
TEST_P(NaturalMergePaths, MergeConsumingTheRanksGivesTheSamePlanesAndGivesTheirMemoryBack) {
    const int width = 2048, height = 1024, count = 3;  // 6 MiB per rank
    const TResponseCurve curve = CameraGammaResponse(2.2f);
    const std::vector<double> exposures = {1.0, 2.0, 4.0};
    const auto makeRanks = [&] {
        std::mt19937 random(5);
        std::unique_ptr<TSourceHdrBitmap[]> ranks(new TSourceHdrBitmap[count]);
        for (int k = 0; k < count; ++k) {
            ranks[k].Pixels.Allocate(width, height, 3, 0, 0);
            for (std::size_t i = 0; i < ranks[k].Pixels.ByteCount(); ++i)
                ranks[k].Pixels.Data[i] = static_cast<unsigned char>(random());
        }
        return ranks;
    };
    const std::unique_ptr<TSourceHdrBitmap[]> kept = makeRanks();
    TUniversalBmpBase<float> expected, expectedLogs;
    NaturalMergeRanks(kept.get(), count, exposures, curve, expected, &expectedLogs);
    const int threads = omp_get_max_threads();
    for (const int run : {1, std::max(4, threads)}) {
        SCOPED_TRACE(run);
        const std::unique_ptr<TSourceHdrBitmap[]> consumed = makeRanks();
        omp_set_num_threads(run);
        TUniversalBmpBase<float> merged, logs;
        NaturalMergeRanksConsuming(consumed.get(), count, exposures, curve, merged, &logs);
        omp_set_num_threads(threads);
        ASSERT_EQ(merged.ByteCount(), expected.ByteCount());
        EXPECT_EQ(std::memcmp(merged.Data, expected.Data, merged.ByteCount()), 0);
        EXPECT_EQ(std::memcmp(logs.Data, expectedLogs.Data, logs.ByteCount()), 0);
        constexpr std::uintptr_t HugePage = std::uintptr_t(1) << 21;
        const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(consumed[1].Pixels.Data);
        const unsigned char* page = reinterpret_cast<const unsigned char*>((start + HugePage - 1) & ~(HugePage - 1));
        EXPECT_EQ(std::count(page, page + HugePage, 0), std::ptrdiff_t(HugePage));
    }
}

// ---- Decoding into the radiance rows --------------------------------------------------------

// The natural load of up to four files without alignment, ghost removal or exposure estimate
// decodes into its radiance plane's rows: on 1, 2, 3 and 16 threads it gives the curve, radiance
// and log luminance of decoding every file whole from the top, ordering and merging the pictures,
// also with a progressive file (never cut into bands), with four exposures and with one; files
// that the band decoders find damaged, or that are no JPEG, give the error of that load.
TEST_P(NaturalMergePaths, DecodingIntoTheRadianceRowsGivesWhatWholePicturesGive) {
    TTempDir dir;
    const std::vector<std::string> bracket = WriteSampleBracket(dir.Path(), 1024, 768, 95);
    const std::vector<unsigned char> middle = test::ReadBytes(bracket[1]);
    const test::TDecodedFixture decoded = test::DecodeFixture(middle);
    const std::string progressive = dir.Write(
        "progressive.jpg", test::EncodeFixture(decoded.Width, decoded.Height, decoded.Rgb, JCS_RGB, 95, JCS_YCbCr,
                                               {2, 2, 0, true}));
    const std::size_t sos = test::FindMarker(middle, 0xDA);
    const std::string cut = dir.Write(
        "cut.jpg", std::vector<unsigned char>(middle.begin(), middle.begin() + std::ptrdiff_t(sos + (middle.size() - sos) * 2 / 3)));
    const std::string junk = dir.Write("junk.jpg", std::vector<unsigned char>(500, 0x55));
    const std::vector<std::vector<std::string>> cases = {
        bracket, {bracket[2], progressive, bracket[0]}, {bracket[0], bracket[1], bracket[2], bracket[1]}, {bracket[1]},
        {bracket[0], cut, bracket[2]}, {bracket[0], bracket[1], junk}};
    const TNaturalMergeSettings settings;
    const int threads = omp_get_max_threads();
    for (const auto& names : cases) {
        SCOPED_TRACE(names[0] + " " + names.back());
        // The reference: whole pictures from the top, ordered, calibrated and merged.
        const int count = int(names.size());
        std::unique_ptr<TSourceHdrBitmap[]> ranks(new TSourceHdrBitmap[names.size()]);
        std::string wholeError;
        std::int32_t wholeResult = -1;
        try {
            wholeResult = LoadExposures(names, ranks.get());
        } catch (const EJpegError& e) {
            wholeError = e.what();
        }
        TUniversalBmpBase<float> expected, expectedLogs;
        TResponseCurve curve;
        if (wholeError.empty() && wholeResult == 0) {
            OrderExposures(ranks.get(), count);
            curve = CalibrateResponse(ranks.get(), count, StepExposures(count, settings.ExposureStep),
                                      settings.CameraGamma, settings.Calibration);
            NaturalMergeRanks(ranks.get(), count, StepExposures(count, settings.ExposureStep), curve, expected,
                              &expectedLogs);
        }
        for (const int run : {1, 2, 3, 16}) {
            SCOPED_TRACE(run);
            omp_set_num_threads(run);
            TUniversalBmpBase<float> radiance, logs;
            TNaturalMergeReport report;
            std::string error;
            std::int32_t result = -1;
            try {
                result = NaturalMergeFiles(names, settings, radiance, report, &logs);
            } catch (const EJpegError& e) {
                error = e.what();
            }
            omp_set_num_threads(threads);
            EXPECT_EQ(error, wholeError);
            if (!wholeError.empty()) continue;
            EXPECT_EQ(result, wholeResult);
            if (wholeResult != 0) continue;
            EXPECT_EQ(report.Response.Linear, curve.Linear);
            EXPECT_EQ(report.Response.Status, curve.Status);
            ASSERT_EQ(radiance.ByteCount(), expected.ByteCount());
            EXPECT_EQ(std::memcmp(radiance.Data, expected.Data, expected.ByteCount()), 0);
            ASSERT_EQ(logs.ByteCount(), expectedLogs.ByteCount());
            EXPECT_EQ(std::memcmp(logs.Data, expectedLogs.Data, logs.ByteCount()), 0);
        }
    }
}

}  // namespace
}  // namespace morvik
