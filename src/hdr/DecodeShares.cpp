#include "hdr/DecodeShares.h"

#include <algorithm>

namespace morvik {

namespace {

// What a decoder of rows below row 0 pays for each row above its first, against decoding a row
// (see BandPlan.cpp: skipping to the last rows of a 24 MP exposure took about half the time of
// decoding it whole).
constexpr double SkipCost = 0.5;
constexpr std::int32_t CutRows = 16, LeastRows = 64;

// The shares when every thread but the last takes work worth at most `budget` from where the one
// before it stopped, and the last thread the rest; `last` gets the cost of the last thread's share.
std::vector<std::vector<TDecodePiece>> Shares(std::int32_t height, int threads, const std::vector<bool>& bandable,
                                              double budget, double& last) {
    const int files = int(bandable.size());
    // The files that cannot be cut first, so that the ones that can fill in after them.
    std::vector<int> order;
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < files; ++i)
            if (bandable[std::size_t(i)] == (pass == 1)) order.push_back(i);
    std::vector<std::vector<TDecodePiece>> shares(static_cast<std::size_t>(threads));
    int file = 0;  // the place in `order`
    std::int32_t row = 0;
    last = 0.0;
    for (int t = 0; t < threads && file < files; ++t) {
        double left = budget;
        const bool isLast = t == threads - 1;
        while (file < files) {
            const double cost = SkipCost * row + double(height - row);
            if (isLast || cost <= left) {
                shares[std::size_t(t)].push_back({order[std::size_t(file)], row, height});
                left -= cost;
                if (isLast) last += cost;
                ++file;
                row = 0;
                continue;
            }
            if (!bandable[std::size_t(order[std::size_t(file)])]) {
                // A file that cannot be cut goes whole to whichever thread has more than half of
                // its cost left, else to the next one.
                if (left >= 0.5 * cost) {
                    shares[std::size_t(t)].push_back({order[std::size_t(file)], 0, height});
                    ++file;
                }
                break;
            }
            const std::int32_t end = std::int32_t(double(row) + (left - SkipCost * row)) / CutRows * CutRows;
            if (end - row >= LeastRows && height - end >= LeastRows) {
                shares[std::size_t(t)].push_back({order[std::size_t(file)], row, end});
                row = end;
            }
            break;
        }
    }
    return shares;
}

}  // namespace

std::vector<std::vector<TDecodePiece>> ShareDecoding(std::int32_t height, int threads, const std::vector<bool>& bandable) {
    threads = std::max(threads, 1);
    const double files = double(bandable.size());
    // The smallest budget that leaves the last thread no more than the others, by bisection.
    double low = files * height / threads, high = files * height * (1.0 + SkipCost) + 1.0, last = 0.0;
    for (int i = 0; i < 48 && high - low > 0.5; ++i) {
        const double middle = 0.5 * (low + high);
        Shares(height, threads, bandable, middle, last);
        (last <= middle ? high : low) = middle;
    }
    return Shares(height, threads, bandable, high, last);
}

}  // namespace morvik
