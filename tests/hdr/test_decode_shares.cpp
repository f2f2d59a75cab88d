// How a load that only decodes shares the files' rows among its threads.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "hdr/DecodeShares.h"

namespace morvik {
namespace {

// A piece's cost in rows decoded: its own rows and half of those above it.
double CostOf(const TDecodePiece& p) { return 0.5 * p.First + double(p.End - p.First); }

// Every row of every file in exactly one piece, no more shares than threads, cuts on multiples of
// 16 rows only in files that may be cut, no piece of a cut file under 64 rows, and the busiest
// thread within `slack` rows of decoding cost of the least busy one that has work.
TEST(ShareDecoding, CoversEveryRowOnceAndBalancesTheThreads) {
    struct TCase {
        std::int32_t Height;
        int Threads;
        std::vector<bool> Bandable;
        double Slack;
    };
    const std::vector<TCase> cases = {
        {4000, 1, {true, true, true}, 0},          {4000, 2, {true, true, true}, 64},
        {4000, 3, {true, true, true}, 0},          {4000, 15, {true, true, true}, 64},
        {4000, 2, {true, true, true, true, true}, 64}, {4000, 4, {true, true, true}, 64},
        {4000, 2, {true, false, true}, 64},        {4000, 2, {false, false, false}, 4000},
        {100, 15, {true, true}, 100},              {768, 16, {true, true, true}, 128},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Height << " rows, " << c.Threads << " threads, " << c.Bandable.size()
                                          << " files");
        const std::vector<std::vector<TDecodePiece>> shares = ShareDecoding(c.Height, c.Threads, c.Bandable);
        ASSERT_LE(shares.size(), std::size_t(c.Threads));
        std::vector<std::vector<int>> covered(c.Bandable.size(), std::vector<int>(std::size_t(c.Height), 0));
        double most = 0.0, least = 1e300;
        for (const auto& share : shares) {
            double cost = 0.0;
            for (const TDecodePiece& p : share) {
                ASSERT_GE(p.File, 0);
                ASSERT_LT(p.File, int(c.Bandable.size()));
                ASSERT_LT(p.First, p.End);
                const bool whole = p.First == 0 && p.End == c.Height;
                if (!whole) {
                    EXPECT_TRUE(c.Bandable[std::size_t(p.File)]);
                    EXPECT_GE(p.End - p.First, 64);
                    EXPECT_EQ(p.First % 16, 0);
                    EXPECT_TRUE(p.End == c.Height || p.End % 16 == 0);
                }
                for (std::int32_t y = p.First; y < p.End; ++y) ++covered[std::size_t(p.File)][std::size_t(y)];
                cost += CostOf(p);
            }
            if (share.empty()) continue;
            most = std::max(most, cost);
            least = std::min(least, cost);
        }
        for (const auto& rows : covered) EXPECT_EQ(std::count(rows.begin(), rows.end(), 1), std::ptrdiff_t(c.Height));
        EXPECT_LE(most - least, c.Slack);
    }
}

// Three files on two threads: one file is cut, so that neither thread waits for the other's
// third picture (whole files would leave one thread idle for a third of the decoding).
TEST(ShareDecoding, ThreeFilesOnTwoThreadsCutOneOfThem) {
    const std::vector<std::vector<TDecodePiece>> shares = ShareDecoding(4000, 2, {true, true, true});
    ASSERT_EQ(shares.size(), 2u);
    int pieces = 0;
    for (const auto& share : shares) pieces += int(share.size());
    EXPECT_EQ(pieces, 4);
    double most = 0.0;
    for (const auto& share : shares) {
        double cost = 0.0;
        for (const TDecodePiece& p : share) cost += CostOf(p);
        most = std::max(most, cost);
    }
    EXPECT_LT(most, 1.7 * 4000);
}

}  // namespace
}  // namespace morvik
