/*
 * Matches tiles of a reference grey plane with a second plane of the same size. MatchTiles builds
 * one TTileSearch, whose constructor lays out the grid, and calls Match for each tile in a
 * parallel loop. Match first rejects a poor reference tile, then scores whole-pixel offsets
 * through Correlation and TileSums, and finally moves the best one to a fraction of a pixel with
 * Vertex and, if asked, Polish. Match changes no member of the search and writes its result to the
 * caller's slot, so tiles can be matched in any order.
 */
#include "hdr/TileShifts.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/CpuFeatures.h"
#include "hdr/TileSumsAvx2.h"

namespace morvik {

namespace {

constexpr double Pi = 3.14159265358979323846;

struct TTileStats {
    // 64 bits because the sums are later multiplied by the tile's 1024 values: Squares can reach
    // 1024 x 255^2 = 66585600, and 1024 times that no longer fits in 32 bits.
    std::int64_t Sum = 0, Squares = 0, Clipped = 0;
};

// Counts clipped values by the same bounds as TileSums, so Usable judges reference and frame tiles
// alike. The tile must lie wholly inside the plane; the caller sees to that.
TTileStats StatsOf(const TGreyPlane& plane, int left, int top) {
    TTileStats s;
    for (int y = 0; y < AlignTileSide; ++y) {
        const std::uint8_t* row = plane.Values.data() + std::size_t(top + y) * std::size_t(plane.Width) + left;
        for (int x = 0; x < AlignTileSide; ++x) {
            const int v = row[x];
            s.Sum += v;
            s.Squares += v * v;
            s.Clipped += (v <= 2 || v >= 253) ? 1 : 0;
        }
    }
    return s;
}

constexpr std::int64_t TileCount = std::int64_t(AlignTileSide) * AlignTileSide;

// n^2 times the tile's variance: n sum(v^2) - (sum v)^2, exact.
std::int64_t ScaledVariance(const TTileStats& s) { return TileCount * s.Squares - s.Sum * s.Sum; }

// With the present limits a tile passes when its variance is at least 9 and at most 256 of its
// 1024 values are clipped. Passing also means a variance above zero, which both correlation
// functions need of the reference tile because they divide by its root.
bool Usable(const TTileStats& s) {
    const double variance = double(ScaledVariance(s)) / double(TileCount * TileCount);
    return variance >= AlignTileContrast * AlignTileContrast && double(s.Clipped) <= AlignTileClipped * double(TileCount);
}

// The correlation of the reference tile at (left, top) with the frame's tile at (left + ox, top + oy).
double Correlation(const TGreyPlane& reference, const TTileStats& refStats, const TGreyPlane& frame, int left,
                   int top, int ox, int oy, TTileStats* frameStats) {
    // One pass gives the frame tile's own sums and the cross sum together; the reference's sums do
    // not depend on the offset, so they are worked out once and passed in.
    const TTileSums sums = TileSums(
        reference.Values.data() + std::size_t(top) * std::size_t(reference.Width) + left, std::size_t(reference.Width),
        frame.Values.data() + std::size_t(top + oy) * std::size_t(frame.Width) + std::size_t(left + ox),
        std::size_t(frame.Width));
    TTileStats f;
    f.Sum = sums.Sum, f.Squares = sums.Squares, f.Clipped = sums.Clipped;
    const std::int64_t cross = sums.Cross;
    if (frameStats != nullptr) *frameStats = f;
    const std::int64_t fv = ScaledVariance(f);
    // A flat frame tile has no correlation (the division would be by zero), so it gets the lowest
    // value a correlation can take.
    if (fv <= 0) return -1.0;
    // Covariance and both variances each carry the factor n^2, which cancels in the quotient. The
    // subtraction is done in integers, so nothing is lost before the conversion to double.
    const double covariance = double(TileCount * cross - refStats.Sum * f.Sum);
    return covariance / std::sqrt(double(ScaledVariance(refStats)) * double(fv));
}

// The vertex of the parabola through (-1, minus), (0, centre), (1, plus), within half a pixel.
double Vertex(double minus, double centre, double plus) {
    const double curvature = minus - 2.0 * centre + plus;
    // Without a downward bend there is no maximum to move to; the negated test also catches NaN.
    // For 0.8, 0.9, 0.85 the curvature is -0.15 and the result 0.5 x -0.05 / -0.15, about 0.17
    // towards the higher neighbour.
    if (!(curvature < 0.0)) return 0.0;
    return std::clamp(0.5 * (minus - plus) / curvature, -0.5, 0.5);
}

// The correlation of the reference tile at (left, top) with the frame read by bilinear
// interpolation at (left + ox, top + oy) onwards, for offsets whose tile lies inside the frame.
double CorrelationBetween(const TGreyPlane& reference, const TTileStats& refStats, const TGreyPlane& frame, int left,
                          int top, double ox, double oy) {
    // Floor rather than truncation keeps the fraction in 0 .. 1 for negative offsets too: -1.25
    // becomes -2 and 0.75.
    const double fx0 = std::floor(ox), fy0 = std::floor(oy);
    const double fx = ox - fx0, fy = oy - fy0;
    const int ix = left + int(fx0), iy = top + int(fy0);
    double sum = 0, squares = 0, cross = 0;
    for (int y = 0; y < AlignTileSide; ++y) {
        const std::uint8_t* a = reference.Values.data() + std::size_t(top + y) * std::size_t(reference.Width) + left;
        const std::uint8_t* b0 = frame.Values.data() + std::size_t(iy + y) * std::size_t(frame.Width) + std::size_t(ix);
        // The row below and the column to the right are read even where the fraction is zero, so
        // the frame needs 33 rows and columns from (ix, iy) on.
        const std::uint8_t* b1 = b0 + frame.Width;
        for (int x = 0; x < AlignTileSide; ++x) {
            const double v = (1 - fy) * ((1 - fx) * b0[x] + fx * b0[x + 1]) + fy * ((1 - fx) * b1[x] + fx * b1[x + 1]);
            sum += v;
            squares += v * v;
            cross += a[x] * v;
        }
    }
    const double n = double(TileCount);
    const double fv = n * squares - sum * sum;
    if (!(fv > 0)) return -1.0;
    return (n * cross - double(refStats.Sum) * sum) / std::sqrt(double(ScaledVariance(refStats)) * fv);
}

// Moves a sub-pixel offset by the parabola through the correlations one pixel either side of it,
// read at the same fraction: all three are smoothed alike by the interpolation, so the parabola
// is no longer pulled towards the nearest whole pixel. False when the tile would leave the frame.
bool Polish(const TGreyPlane& reference, const TTileStats& refStats, const TGreyPlane& frame, int left, int top,
            double& ox, double& oy) {
    for (int round = 0; round < AlignPolishRounds; ++round) {
        // Covers the reads of all five correlations below: one pixel back, and forward one pixel
        // plus the extra column or row of the interpolation, hence 2. It is tested anew each round
        // because the offset may have moved by up to half a pixel each way.
        if (left + ox - 1.0 < 0 || top + oy - 1.0 < 0 || left + ox + 2.0 + AlignTileSide > frame.Width ||
            top + oy + 2.0 + AlignTileSide > frame.Height)
            return false;
        const double centre = CorrelationBetween(reference, refStats, frame, left, top, ox, oy);
        const double l = CorrelationBetween(reference, refStats, frame, left, top, ox - 1.0, oy);
        const double r = CorrelationBetween(reference, refStats, frame, left, top, ox + 1.0, oy);
        const double u = CorrelationBetween(reference, refStats, frame, left, top, ox, oy - 1.0);
        const double d = CorrelationBetween(reference, refStats, frame, left, top, ox, oy + 1.0);
        // Both moves come from correlations taken around the same offset; ox must not change
        // before u and d are read.
        ox += Vertex(l, centre, r);
        oy += Vertex(u, centre, d);
    }
    return true;
}

}  // namespace

TTileSums TileSums(const std::uint8_t* reference, std::size_t referenceStride, const std::uint8_t* frame,
                   std::size_t frameStride) {
    if (UseAvx2()) return TileSumsAvx2(reference, referenceStride, frame, frameStride);
    TTileSums s;
    // The plain loop must clip by the same bounds and give the same integers as TileSumsAvx2, so
    // that matches do not depend on the processor.
    for (int y = 0; y < AlignTileSide; ++y) {
        const std::uint8_t* a = reference + std::size_t(y) * referenceStride;
        const std::uint8_t* b = frame + std::size_t(y) * frameStride;
        for (int x = 0; x < AlignTileSide; ++x) {
            const int v = b[x];
            s.Sum += v;
            s.Squares += v * v;
            s.Clipped += (v <= 2 || v >= 253) ? 1 : 0;
            s.Cross += int(a[x]) * v;
        }
    }
    return s;
}

// Keeps references to both planes, so they must outlive the search. Planes smaller than a tile or
// of different sizes leave Columns_ and Rows_ at 0, and Tiles() then gives 0. Turn_ is the sine of
// the turn, taken as 45 degrees at most.
TTileSearch::TTileSearch(const TGreyPlane& reference, const TGreyPlane& frame, const TFrameTransform& predicted,
                         int reach, double turnDegrees, bool polish)
    : Reference_(reference),
      Frame_(frame),
      Mapping_(predicted, reference.Width, reference.Height),
      Reach_(reach),
      Turn_(std::sin(std::min(std::abs(turnDegrees), 45.0) * Pi / 180.0)),
      Polish_(polish) {
    const int width = reference.Width, height = reference.Height;
    // Tiles `spacing` apart, as many as fit, the grid centred on the picture.
    if (width < AlignTileSide || height < AlignTileSide || frame.Width != width || frame.Height != height) return;
    // For 1000 x 800 the root is 27.95, so tiles lie 28 apart: 35 columns and 28 rows, with
    // margins of 8 and 6.
    Spacing_ = std::max(AlignTileSide / 2,
                        int(std::ceil(std::sqrt(double(width) * double(height) / double(AlignMaxTiles)))));
    Columns_ = (width - AlignTileSide) / Spacing_ + 1, Rows_ = (height - AlignTileSide) / Spacing_ + 1;
    MarginX_ = (width - AlignTileSide - (Columns_ - 1) * Spacing_) / 2;
    MarginY_ = (height - AlignTileSide - (Rows_ - 1) * Spacing_) / 2;
}

bool TTileSearch::Match(int t, TTileMatch& m) const {
    const TGreyPlane& reference = Reference_;
    const TGreyPlane& frame = Frame_;
    const TFrameMapping& mapping = Mapping_;
    const int width = reference.Width, height = reference.Height;
    const int left = MarginX_ + (t % Columns_) * Spacing_, top = MarginY_ + (t / Columns_) * Spacing_;
    const TTileStats refStats = StatsOf(reference, left, top);
    if (!Usable(refStats)) return false;
    const double cx = left + 0.5 * (AlignTileSide - 1), cy = top + 0.5 * (AlignTileSide - 1);
    // The prediction is rounded to a whole-pixel offset, since the search reads the frame at whole
    // pixels; the offset is relative to the tile's own place.
    const int baseX = int(std::lround(mapping.X(cx, cy) - cx)), baseY = int(std::lround(mapping.Y(cx, cy) - cy));
    // A turn moves a tile more the further it lies from the centre. With a reach of 2, a turn of 1
    // degree and a distance of 500, this is 2 + ceil(8.73) = 11, so 23 x 23 offsets.
    const int radius = Reach_ + int(std::ceil(Turn_ * std::hypot(cx - mapping.Cx, cy - mapping.Cy)));
    // Offsets whose frame tile lies inside the frame; the others are not candidates.
    const int side = 2 * radius + 1;
    // NaN marks offsets that were not searched, which the peak test below relies on.
    std::vector<double> scores(std::size_t(side) * std::size_t(side), std::numeric_limits<double>::quiet_NaN());
    int best = -1;
    for (int j = 0; j < side; ++j) {
        const int oy = baseY + j - radius;
        if (top + oy < 0 || top + oy + AlignTileSide > height) continue;
        for (int i = 0; i < side; ++i) {
            const int ox = baseX + i - radius;
            if (left + ox < 0 || left + ox + AlignTileSide > width) continue;
            const double score = Correlation(reference, refStats, frame, left, top, ox, oy, nullptr);
            scores[std::size_t(j) * std::size_t(side) + std::size_t(i)] = score;
            // The strict comparison keeps the first of equal scores in row order, so the choice is
            // repeatable.
            if (best < 0 || score > scores[std::size_t(best)]) best = j * side + i;
        }
    }
    if (best < 0) return false;
    const int bi = best % side, bj = best / side;
    // A peak on the edge of the search, or beside an offset not searched, is no clear peak.
    if (bi == 0 || bj == 0 || bi == side - 1 || bj == side - 1) return false;
    const auto at = [&](int i, int j) { return scores[std::size_t(j) * std::size_t(side) + std::size_t(i)]; };
    const double peak = at(bi, bj), left1 = at(bi - 1, bj), right1 = at(bi + 1, bj), up1 = at(bi, bj - 1),
                 down1 = at(bi, bj + 1);
    if (std::isnan(left1) || std::isnan(right1) || std::isnan(up1) || std::isnan(down1)) return false;
    // Written as a negation so that a NaN peak is refused as well.
    if (!(peak >= AlignTilePeak)) return false;
    TTileStats frameStats;
    const int ox = baseX + bi - radius, oy = baseY + bj - radius;
    // Repeated at the best offset for the frame tile's sums alone, which the search loop did not
    // keep.
    Correlation(reference, refStats, frame, left, top, ox, oy, &frameStats);
    // The frame's tile must pass the same test: a different exposure may have clipped or flattened
    // it there.
    if (!Usable(frameStats)) return false;
    double subX = ox + Vertex(left1, peak, right1), subY = oy + Vertex(up1, peak, down1);
    // Starts from the parabola's result and refines it in place. If it fails the tile is dropped,
    // and m has not been touched.
    if (Polish_ && !Polish(reference, refStats, frame, left, top, subX, subY)) return false;
    m.X = cx;
    m.Y = cy;
    m.FrameX = cx + subX;
    m.FrameY = cy + subY;
    m.Peak = peak;
    return true;
}

std::vector<TTileMatch> MatchTiles(const TGreyPlane& reference, const TGreyPlane& frame,
                                   const TFrameTransform& predicted, int reach, double turnDegrees, bool polish) {
    const TTileSearch search(reference, frame, predicted, reach, turnDegrees, polish);
    const int tiles = search.Tiles();
    std::vector<TTileMatch> found(static_cast<std::size_t>(tiles));
    // One slot per tile, and char rather than bool: std::vector<bool> packs its elements into
    // shared words, which threads could not write independently. The schedule is dynamic because a
    // tile refused early costs far less than one searched in full.
    std::vector<char> kept(static_cast<std::size_t>(tiles), 0);
#pragma omp parallel for schedule(dynamic, 1)
    for (int t = 0; t < tiles; ++t) kept[std::size_t(t)] = search.Match(t, found[std::size_t(t)]) ? 1 : 0;
    std::vector<TTileMatch> matches;
    // Gathered after the parallel loop, in one thread, so the order is that of the grid.
    for (int t = 0; t < tiles; ++t)
        if (kept[std::size_t(t)]) matches.push_back(found[std::size_t(t)]);
    return matches;
}

}  // namespace morvik
