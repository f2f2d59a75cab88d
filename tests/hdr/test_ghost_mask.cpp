// Ghost removal: a generated bracket with a moving object merges without its ghosts in either look
// (against the ground truth, the same scene without the object), a static one almost nowhere,
// masks of 1 leave both merges' bits as they are, masks of 0 keep the reference, the judge hands
// over where the reference is clipped, and the bits are the same on 1 and many threads.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "planes/ThreadCount.h"
#include "JpegFixtures.h"
#include "SampleScene.h"
#include "core/CpuFeatures.h"
#include "hdr/GhostBlockMeans.h"
#include "hdr/GhostMask.h"
#include "hdr/MergeExposures.h"
#include "hdr/MergeRows.h"
#include "hdr/NaturalMerge.h"
#include "hdr/WeightedMerge.h"

namespace morvik {
namespace {

using test::TTempDir;

using TThreads = test::TThreadCount;

// A rendered bracket as ranks (compact R, G, B), darkest first.
struct TRanks {
    TSourceHdrBitmap Ranks[SampleExposureCount];
    explicit TRanks(int width, int height, const TMovingObject* object = nullptr) {
        TBitmap24 frames[SampleExposureCount];
        RenderSampleBracket(width, height, frames, {}, object);
        for (int k = 0; k < SampleExposureCount; ++k) {
            TUniversalBmpBase<unsigned char>& rgb = Ranks[k].Pixels;
            rgb.Allocate(width, height, 3, 0, 0);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    for (int c = 0; c < 3; ++c) rgb.Row(y)[3 * x + c] = frames[k].ScanLine(y)[3 * x + 2 - c];
        }
    }
};

std::vector<float> Masks(const TGhostWeights& weights) {
    std::vector<float> all;
    for (int k = 0; k < weights.Count(); ++k)
        for (std::int32_t by = 0; by < weights.BlocksY(); ++by)
            for (std::int32_t bx = 0; bx < weights.BlocksX(); ++bx) all.push_back(weights.Block(k, bx, by));
    return all;
}

std::vector<float> Values(const TUniversalBmpBase<float>& plane) {
    return std::vector<float>(plane.Data, plane.Data + std::size_t(plane.Width) * plane.Height * plane.Channels);
}

// Log2 luminance differences between two 1-channel planes over the pixels inside the discs of the
// frames other than `skip`: the largest and the mean.
struct TDifference {
    double Max = 0, Mean = 0;
};
TDifference InDiscs(const TUniversalBmpBase<float>& a, const TUniversalBmpBase<float>& b, const TMovingObject& object,
                    int skip) {
    TDifference d;
    std::size_t n = 0;
    for (int k = 0; k < int(object.Centres.size()); ++k) {
        if (k == skip) continue;
        for (int y = 0; y < a.Height; ++y)
            for (int x = 0; x < a.Width; ++x) {
                if (std::hypot(x + 0.5 - object.Centres[std::size_t(k)].X, y + 0.5 - object.Centres[std::size_t(k)].Y) >=
                    object.Radius)
                    continue;
                const double e = std::abs(double(a.Row(y)[x]) - double(b.Row(y)[x]));
                d.Max = std::max(d.Max, e);
                d.Mean += e;
                ++n;
            }
    }
    d.Mean /= double(std::max<std::size_t>(n, 1));
    return d;
}

constexpr int Width = 480, Height = 320;

// A static bracket is masked almost nowhere: at most 2 % of any frame (the brightest frame's sunlit
// floor, clipped beside shadow bars that its 16 times darker reference shows, is taken out over
// 1.3 %: harmless there, since that frame adds nothing but white to it), and its masks are 1 over
// at least 97 % of the blocks.
TEST(GhostMask, StaticBracketIsMaskedAlmostNowhere) {
    const TRanks still(Width, Height);
    const TGhostWeights weights = FindGhosts(still.Ranks, SampleExposureCount);
    for (int k = 0; k < SampleExposureCount; ++k) EXPECT_LE(weights.MaskedShare(k), 0.02) << k;
    const std::vector<float> masks = Masks(weights);
    EXPECT_GE(double(std::count(masks.begin(), masks.end(), 1.0f)), 0.97 * double(masks.size()));
}

TEST(GhostMask, MovingObjectIsMaskedWhereItIsNotInTheReference) {
    const TMovingObject object = DefaultMovingObject(Width, Height);
    const TRanks moving(Width, Height, &object);
    const TGhostWeights weights = FindGhosts(moving.Ranks, SampleExposureCount);
    const int r = weights.Reference();
    std::vector<float> row(std::size_t(Width), 0.0f);
    for (int k = 0; k < SampleExposureCount; ++k) {
        for (int place = 0; place < SampleExposureCount; ++place) {
            const auto& c = object.Centres[std::size_t(place)];
            weights.Row(k, std::int32_t(c.Y), row.data());
            const float centre = row[std::size_t(c.X)];
            // Rank k shows the object at its own place and the wall at the reference's: both
            // disagree with the reference, unless k is the reference or the place is neither.
            if (k != r && (place == k || place == r))
                EXPECT_EQ(centre, 0.0f) << "rank " << k << " at place " << place;
            else
                EXPECT_EQ(centre, 1.0f) << "rank " << k << " at place " << place;
        }
    }
    // Far from every place, every mask is 1; between them the masks ramp without a jump.
    weights.Row(0, 5, row.data());
    for (const float m : row) ASSERT_EQ(m, 1.0f);
    const int k = r == 0 ? 1 : 0;
    weights.Row(k, std::int32_t(object.Centres[std::size_t(k)].Y), row.data());
    for (std::size_t x = 1; x < row.size(); ++x) ASSERT_LE(std::abs(row[x] - row[x - 1]), 0.1f) << x;
}

// The tolerance: in the two places where the reference does not show the object, the merged log2
// luminance differs from that of the scene without the object by at most 0.25 EV at any pixel and
// 0.05 EV on average. Without ghost removal the object's ghost misses that by far.
TEST(GhostMask, MergedBracketShowsNoGhostInEitherLook) {
    TTempDir dir;
    std::filesystem::create_directories(dir.File("moving"));
    std::filesystem::create_directories(dir.File("truth"));
    const TMovingObject object = DefaultMovingObject(Width, Height);
    const auto moving = WriteSampleBracket(dir.File("moving"), Width, Height, 95, {}, &object);
    const auto truth = WriteSampleBracket(dir.File("truth"), Width, Height, 95);

    // The specified look.
    TUniversalBmpBase<float> colour, truthLog, ghostedLog, deghostedLog;
    ASSERT_EQ(MergeExposuresWithLogIntensity(truth, colour, truthLog, 2.0f, 3.3f), 0);
    ASSERT_EQ(MergeExposuresWithLogIntensity(moving, colour, ghostedLog, 2.0f, 3.3f), 0);
    TGhostReport report;
    ASSERT_EQ(MergeExposuresWithLogIntensity(moving, colour, deghostedLog, 2.0f, 3.3f, nullptr, nullptr, &report), 0);
    ASSERT_TRUE(report.Done);
    TDifference before = InDiscs(ghostedLog, truthLog, object, report.Reference);
    TDifference after = InDiscs(deghostedLog, truthLog, object, report.Reference);
    EXPECT_LE(after.Max, 0.25) << "specified";
    EXPECT_LE(after.Mean, 0.05) << "specified";
    EXPECT_GT(before.Max, 0.25) << "specified";
    EXPECT_GT(before.Mean, 0.05) << "specified";
    std::printf("specified: before max %.3f mean %.3f EV, after max %.3f mean %.3f EV\n", before.Max, before.Mean,
                after.Max, after.Mean);

    // The natural look, with the camera-gamma response so that both brackets are merged alike.
    TNaturalMergeSettings settings;
    settings.Response = TResponseKind::CameraGamma;
    settings.CameraGamma = 3.3f;
    settings.ExposureStep = 4.0f;
    TNaturalMergeReport natural;
    ASSERT_EQ(NaturalMergeFiles(truth, settings, colour, natural, &truthLog), 0);
    ASSERT_EQ(NaturalMergeFiles(moving, settings, colour, natural, &ghostedLog), 0);
    settings.Deghost = true;
    ASSERT_EQ(NaturalMergeFiles(moving, settings, colour, natural, &deghostedLog), 0);
    ASSERT_TRUE(natural.Ghosts.Done);
    before = InDiscs(ghostedLog, truthLog, object, natural.Ghosts.Reference);
    after = InDiscs(deghostedLog, truthLog, object, natural.Ghosts.Reference);
    EXPECT_LE(after.Max, 0.25) << "natural";
    EXPECT_LE(after.Mean, 0.05) << "natural";
    EXPECT_GT(before.Max, 0.25) << "natural";
    EXPECT_GT(before.Mean, 0.05) << "natural";
    std::printf("natural: before max %.3f mean %.3f EV, after max %.3f mean %.3f EV\n", before.Max, before.Mean,
                after.Max, after.Mean);
}

// Masks of 1 everywhere: both merges give their bits without masks, on either path.
TEST(GhostMask, MasksOfOneKeepBothMergesBits) {
    const TMovingObject object = DefaultMovingObject(Width, Height);
    const TRanks bracket(Width, Height, &object);
    const TGhostWeights ones(SampleExposureCount, Width, Height, 1);
    const TRankTables tables = RankTablesFor(SampleExposureCount, 2.0f, 3.3f);
    const unsigned char* data[SampleExposureCount];
    for (int k = 0; k < SampleExposureCount; ++k) data[k] = bracket.Ranks[k].Pixels.Data;
    const std::vector<double> exposures = StepExposures(SampleExposureCount, 4.0f);
    const TResponseCurve response = CameraGammaResponse(3.3f);
    for (const bool avx2 : {false, true}) {
        AllowAvx2(avx2);
        std::vector<float> plain(std::size_t(Width) * Height * 3), weighted(plain.size());
        std::vector<float> plainLog(std::size_t(Width) * Height), weightedLog(plainLog.size());
        MergeRows(data, SampleExposureCount, tables, Width, Height, plain.data(), plainLog.data());
        MergeRowsWeighted(data, SampleExposureCount, tables, Width, Height, ones, weighted.data(), weightedLog.data());
        EXPECT_EQ(plain, weighted) << avx2;
        EXPECT_EQ(plainLog, weightedLog) << avx2;

        TUniversalBmpBase<float> a, b, aLog, bLog;
        NaturalMergeRanks(bracket.Ranks, SampleExposureCount, exposures, response, a, &aLog);
        NaturalMergeRanksWeighted(bracket.Ranks, SampleExposureCount, exposures, response, ones, b, &bLog);
        EXPECT_EQ(Values(a), Values(b)) << avx2;
        EXPECT_EQ(Values(aLog), Values(bLog)) << avx2;
    }
    AllowAvx2(true);
}

// Masks of 0 for every rank. The natural merge: where the ranks' own weights did not add up to 0,
// the pixel is the reference's own estimate; where they did, what the merge without masks gives.
// The specified merge: every rank's weight goes to its prediction from the judge (here the
// judge's own samples), so the pixel is the merge of the judge's samples in every rank.
TEST(GhostMask, MasksOfZeroKeepTheReference) {
    struct TCase {
        unsigned char Ranks[3][3];
        bool OwnWeights;  // whether the natural merge weighs some rank
        const char* What;
    };
    const TCase cases[] = {
        {{{40, 50, 60}, {90, 100, 110}, {200, 210, 220}}, true, "well exposed"},
        {{{255, 255, 255}, {255, 255, 255}, {255, 255, 255}}, false, "clipped everywhere"},
        {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, false, "black everywhere"},
    };
    const int reference = 1;
    TGhostWeights zeros(3, 1, 1, reference);
    for (int k = 0; k < 3; ++k) zeros.Block(k, 0, 0) = 0.0f;
    const float zero = 0.0f;
    const float* masks[3] = {&zero, &zero, &zero};
    const TRankTables tables = RankTablesFor(3, 2.0f, 2.2f);
    const std::vector<double> exposures = StepExposures(3, 2.0f);
    const TNaturalMergeTables natural = NaturalMergeTablesFor(exposures, CameraGammaResponse(2.2f));
    for (const TCase& c : cases) {
        const unsigned char* rows[3] = {c.Ranks[0], c.Ranks[1], c.Ranks[2]};
        const unsigned char* judged[3] = {c.Ranks[reference], c.Ranks[reference], c.Ranks[reference]};
        float plain[3], weighted[3];
        MergeRow(judged, 3, tables, 0, 1, plain);
        MergeRowWeighted(rows, masks, zeros, tables, 0, 1, weighted);
        float naturalPlain[3], naturalWeighted[3];
        NaturalMergeRow(rows, 3, natural, 0, 1, naturalPlain);
        NaturalMergeRowWeighted(rows, masks, 3, reference, natural, 0, 1, naturalWeighted);
        for (int ch = 0; ch < 3; ++ch) {
            const unsigned char v = c.Ranks[reference][ch];
            const float naturalReference = float(natural.Radiance[std::size_t(reference) * 256 + v]);
            EXPECT_EQ(weighted[ch], plain[ch]) << c.What;
            EXPECT_EQ(naturalWeighted[ch], c.OwnWeights ? naturalReference : naturalPlain[ch]) << c.What;
        }
    }
}

// Where the reference is clipped, a darker rank judges: an object that only the brightest rank
// shows there is found, though the reference sees nothing but white.
TEST(GhostMask, ClippedReferenceHandsOverToADarkerRank) {
    const int w = 64, h = 192;
    TSourceHdrBitmap ranks[3];
    const unsigned char levels[3] = {20, 120, 240};  // a wall, too dark in the darkest rank to be well exposed
    for (int k = 0; k < 3; ++k) {
        ranks[k].Pixels.Allocate(w, h, 3, 0, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // A ramp keeps every value of the wall within the picture's range of values.
                const int v = std::min(255, int(levels[k]) * (64 + x) / 96);
                unsigned char* p = ranks[k].Pixels.Pixel(x, y);
                p[0] = p[1] = p[2] = static_cast<unsigned char>(v);
            }
    }
    // In the right half the middle rank (the reference: most well-exposed pixels) is clipped;
    // there, the brightest rank shows a dark object in a square the others do not show.
    for (int y = 0; y < h; ++y)
        for (int x = 32; x < w; ++x) {
            unsigned char* p = ranks[1].Pixels.Pixel(x, y);
            p[0] = p[1] = p[2] = 255;
        }
    const unsigned char* probe[3] = {ranks[0].Pixels.Pixel(48, 96), ranks[1].Pixels.Pixel(48, 96), ranks[2].Pixels.Pixel(48, 96)};
    ASSERT_EQ(GhostJudge(probe, 3, 1, 0), 0);
    for (int y = 88; y < 104; ++y)
        for (int x = 40; x < 56; ++x) {
            unsigned char* p = ranks[2].Pixels.Pixel(x, y);
            p[0] = p[1] = p[2] = 20;
        }
    const TGhostWeights weights = FindGhosts(ranks, 3);
    ASSERT_EQ(weights.Reference(), 1);
    std::vector<float> row(w);
    weights.Row(2, 96, row.data());
    EXPECT_EQ(row[48], 0.0f);
    weights.Row(1, 96, row.data());
    EXPECT_EQ(row[48], 1.0f);  // the clipped reference agrees with the darker rank there
}

// The block means on either path and any number of threads are the rounded means of each block's
// pixels inside the picture, computed here from their definition, at sizes with partial blocks
// and rows longer than the vector path's step with a rest.
TEST(GhostMask, BlockMeansAreTheRoundedMeansOnBothPaths) {
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{203, 37}, {8, 4}, {3, 2}, {64, 65}}) {
        TSourceHdrBitmap ranks[2];
        unsigned seed = 12345u + unsigned(w * 31 + h);
        for (TSourceHdrBitmap& r : ranks) {
            r.Pixels.Allocate(w, h, 3, 0, 0);
            for (int y = 0; y < h; ++y)
                for (int i = 0; i < 3 * w; ++i) {
                    seed = seed * 1103515245u + 12345u;
                    r.Pixels.Row(y)[i] = static_cast<unsigned char>(seed >> 23);
                }
        }
        const int bw = (w + GhostBlock - 1) / GhostBlock, bh = (h + GhostBlock - 1) / GhostBlock;
        for (const bool avx2 : {false, true})
            for (const int threads : {1, 4}) {
                AllowAvx2(avx2);
                TThreads use(threads);
                TSourceHdrBitmap means[2];
                GhostBlockMeans(ranks, 2, means);
                for (int k = 0; k < 2; ++k) {
                    ASSERT_EQ(means[k].Pixels.Width, bw);
                    ASSERT_EQ(means[k].Pixels.Height, bh);
                    for (int by = 0; by < bh; ++by)
                        for (int bx = 0; bx < bw; ++bx)
                            for (int c = 0; c < 3; ++c) {
                                int sum = 0, n = 0;
                                for (int y = by * GhostBlock; y < std::min(h, (by + 1) * GhostBlock); ++y)
                                    for (int x = bx * GhostBlock; x < std::min(w, (bx + 1) * GhostBlock); ++x, ++n)
                                        sum += ranks[k].Pixels.Pixel(x, y)[c];
                                ASSERT_EQ(int(means[k].Pixels.Pixel(bx, by)[c]), (sum + n / 2) / n)
                                    << w << " x " << h << ", avx2 " << avx2 << ", threads " << threads << ", rank " << k
                                    << ", block " << bx << ", " << by << ", channel " << c;
                            }
                }
            }
        AllowAvx2(true);
    }
}

// A uniform grey object in the reference, over more blocks than any one value of the background
// has: what the other rank is predicted to show there comes from the background (twice the
// reference's value in every channel), not from what that rank shows behind the object, and is
// grey like the object.
TEST(GhostMask, UniformObjectDoesNotOwnItsValuesPrediction) {
    const int w = 512, h = 256;
    TSourceHdrBitmap ranks[2];
    for (int k = 0; k < 2; ++k) ranks[k].Pixels.Allocate(w, h, 3, 0, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = 20 + 130 * x / w;  // an orange ramp: every value in a few columns
            const int rgb[3] = {v, (8 * v + 5) / 10, (v + 1) / 2};
            for (int c = 0; c < 3; ++c) {
                ranks[0].Pixels.Pixel(x, y)[c] = static_cast<unsigned char>(rgb[c]);
                ranks[1].Pixels.Pixel(x, y)[c] = static_cast<unsigned char>(std::min(255, 2 * rgb[c]));
            }
        }
    // Wide and low, so that behind it each of the other rank's values has few blocks of it.
    for (int y = 112; y < 144; ++y)
        for (int x = 40; x < 232; ++x) {
            unsigned char* p = ranks[0].Pixels.Pixel(x, y);
            p[0] = p[1] = p[2] = 100;
        }
    const TGhostWeights weights = FindGhosts(ranks, 2);
    ASSERT_EQ(weights.Reference(), 0);
    std::vector<float> row(w);
    weights.Row(1, 128, row.data());
    ASSERT_EQ(row[136], 0.0f);
    const unsigned char* at[2] = {ranks[0].Pixels.Row(128), ranks[1].Pixels.Row(128)};
    unsigned char predicted[3];
    weights.Predict(at, 136 * 3, 1, predicted);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(int(predicted[c]), 200, 2) << "channel " << c;
}

// The whole-picture merges hand the pixels whose masks are all 1 to the merges without masks: the
// same bits as the masked rows over every pixel, on either path; the segments are those pixels.
TEST(GhostMask, PixelsWithMasksOfOneTakeTheMergesWithoutMasks) {
    const TMovingObject object = DefaultMovingObject(Width, Height);
    const TRanks bracket(Width, Height, &object);
    const TGhostWeights weights = FindGhosts(bracket.Ranks, SampleExposureCount);
    for (std::int32_t x = 0; x < Width; ++x) {
        std::int32_t b0, b1;
        weights.ColumnsOf(x, b0, b1);
        ASSERT_LE(weights.SegmentStart(b0), x);
        ASSERT_LT(x, weights.SegmentStart(b0 + 1));
    }
    const TRankTables tables = RankTablesFor(SampleExposureCount, 2.0f, 3.3f);
    const TNaturalMergeTables natural = NaturalMergeTablesFor(StepExposures(SampleExposureCount, 4.0f), CameraGammaResponse(3.3f));
    const unsigned char* data[SampleExposureCount];
    for (int k = 0; k < SampleExposureCount; ++k) data[k] = bracket.Ranks[k].Pixels.Data;
    std::vector<float> plain(std::size_t(Width) * Height * 3), naturalPlain(plain.size());
    std::vector<float> masks(std::size_t(SampleExposureCount) * Width);
    for (std::int32_t y = 0; y < Height; ++y) {
        const unsigned char* rows[SampleExposureCount];
        const float* m[SampleExposureCount];
        for (int k = 0; k < SampleExposureCount; ++k) {
            rows[k] = data[k] + std::size_t(y) * Width * 3;
            weights.Row(k, y, masks.data() + std::size_t(k) * Width);
            m[k] = masks.data() + std::size_t(k) * Width;
        }
        MergeRowWeighted(rows, m, weights, tables, 0, Width, plain.data() + std::size_t(y) * Width * 3);
        NaturalMergeRowWeighted(rows, m, SampleExposureCount, weights.Reference(), natural, 0, Width,
                                naturalPlain.data() + std::size_t(y) * Width * 3);
    }
    for (const bool avx2 : {false, true}) {
        AllowAvx2(avx2);
        std::vector<float> whole(plain.size());
        MergeRowsWeighted(data, SampleExposureCount, tables, Width, Height, weights, whole.data(), nullptr);
        EXPECT_EQ(whole, plain) << avx2;
        TUniversalBmpBase<float> radiance;
        NaturalMergeRanksWeighted(bracket.Ranks, SampleExposureCount, StepExposures(SampleExposureCount, 4.0f),
                                  CameraGammaResponse(3.3f), weights, radiance);
        EXPECT_EQ(Values(radiance), naturalPlain) << avx2;
    }
    AllowAvx2(true);
}

TEST(GhostMask, SameBitsOnOneAndManyThreads) {
    const TMovingObject object = DefaultMovingObject(Width, Height);
    const TRanks bracket(Width, Height, &object);
    std::vector<float> masks[2], merged[2];
    for (const int threads : {1, 8}) {
        TThreads use(threads);
        const TGhostWeights weights = FindGhosts(bracket.Ranks, SampleExposureCount);
        masks[threads == 1 ? 0 : 1] = Masks(weights);
        TUniversalBmpBase<float> radiance;
        NaturalMergeRanksWeighted(bracket.Ranks, SampleExposureCount, StepExposures(SampleExposureCount, 4.0f),
                                  CameraGammaResponse(3.3f), weights, radiance);
        std::vector<float> out = Values(radiance);
        const unsigned char* data[SampleExposureCount];
        for (int k = 0; k < SampleExposureCount; ++k) data[k] = bracket.Ranks[k].Pixels.Data;
        std::vector<float> specified(std::size_t(Width) * Height * 3);
        MergeRowsWeighted(data, SampleExposureCount, RankTablesFor(SampleExposureCount, 2.0f, 3.3f), Width, Height,
                          weights, specified.data(), nullptr);
        out.insert(out.end(), specified.begin(), specified.end());
        merged[threads == 1 ? 0 : 1] = out;
    }
    EXPECT_EQ(masks[0], masks[1]);
    EXPECT_EQ(merged[0], merged[1]);
    EXPECT_NE(std::count(masks[0].begin(), masks[0].end(), 0.0f), 0);  // something was masked
}

TEST(GhostMask, TextSaysReferenceAndShares) {
    TGhostReport report;
    report.Done = true;
    report.Reference = 1;
    report.MaskedShare = {0.032, 0.0, 0.0081};
    EXPECT_EQ(GhostText(report), "ghosts: reference frame 2 of 3; masked frame 1 3.2 %, frame 3 0.8 %");
    report.MaskedShare = {0.0, 0.0, 0.0};
    EXPECT_EQ(GhostText(report), "ghosts: reference frame 2 of 3; masked frame 1 0.0 %, frame 3 0.0 %");
}

}  // namespace
}  // namespace morvik
