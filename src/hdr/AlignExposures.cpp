/*
 * Estimates how each frame of a bracket is displaced from a reference frame, then brings every
 * picture to the rectangle they all share. The search runs from the coarsest bitmap level to the
 * finest, each level doubling the shift found so far and correcting it by at most one pixel.
 * AlignAndCrop drives the whole: it picks the reference, searches, refines, checks each frame,
 * works out the shared area and only then alters the pictures. Until that last step the records
 * are merely read, so a frame that fails a check, or too small an area, leaves them as loaded.
 */
#include "hdr/AlignExposures.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "hdr/BilinearFrame.h"
#include "hdr/MedianThresholdBitmap.h"
#include "hdr/RefineAlignment.h"
#include "hdr/ShiftTrust.h"
#include "hdr/TransformedCover.h"
#include "hdr/ThresholdPyramid.h"

namespace morvik {

namespace {

// The levels searched for pictures of this size: at most AlignLevels, none with a side under
// AlignSmallestLevel (at least the full size).
int LevelsFor(std::int32_t width, std::int32_t height) {
    // Each test asks whether one more halving is still large enough. For 100 x 60 the short side
    // gives 30, 15, then 7, which is under 8, so three levels remain.
    int levels = 1;
    while (levels < AlignLevels && std::min(width >> levels, height >> levels) >= AlignSmallestLevel) ++levels;
    return levels;
}

// The 3 x 3 search of one level for every frame at once (NeighbourhoodDifferences): each frame's
// shift moves to the least count of its nine, of equal counts the centre, then the first in row
// order.
void SearchLevel(const TThresholdBitmap& reference, const std::vector<const TThresholdBitmap*>& frames,
                 std::vector<TFrameShift>& shifts) {
    const int count = int(frames.size());
    std::vector<int> dx(static_cast<std::size_t>(count)), dy(static_cast<std::size_t>(count));
    for (int f = 0; f < count; ++f) dx[std::size_t(f)] = shifts[std::size_t(f)].Dx, dy[std::size_t(f)] = shifts[std::size_t(f)].Dy;
    // Nine counts lie together per frame, in row order: index 0 is (-1, -1), index 4 the centre,
    // index 8 (+1, +1).
    std::vector<std::int64_t> counts(static_cast<std::size_t>(9 * count));
    NeighbourhoodDifferences(reference, frames.data(), dx.data(), dy.data(), count, counts.data());
    for (int f = 0; f < count; ++f) {
        const std::int64_t* c = counts.data() + 9 * f;
        int best = 4;  // the centre
        // The strict comparison is what keeps the centre on a tie. With <=, a level where all nine
        // counts agree would push the shift to a corner, and each finer level would double that
        // error.
        for (int i = 0; i < 9; ++i)
            if (c[i] < c[best]) best = i;
        // An index of 5 gives 5 % 3 - 1 = +1 and 5 / 3 - 1 = 0, one pixel to the right.
        shifts[std::size_t(f)] = {dx[std::size_t(f)] + best % 3 - 1, dy[std::size_t(f)] + best / 3 - 1};
    }
}

std::string Signed(int v) {
    char text[16];
    std::snprintf(text, sizeof text, "%+d", v);
    return text;
}

// Two decimals; a value that rounds to nothing is shown as 0.00, never as -0.00.
std::string Fixed(double v, const char* format) {
    char text[32];
    std::snprintf(text, sizeof text, format, std::abs(v) < 0.005 ? 0.0 : v);
    return text;
}

}  // namespace

// A step of one pixel at level n is worth 2^n at full size, so the steps add up to 1 + 2 + 4 and
// so on: three levels reach 7 pixels, seven reach 127.
int AlignReach(std::int32_t width, std::int32_t height) { return (1 << LevelsFor(width, height)) - 1; }

std::vector<TFrameShift> FindShifts(const TUniversalBmpBase<unsigned char>* const* pictures, int count, int reference,
                                    int& featureless) {
    TSearchPlanes planes;
    return FindShifts(pictures, count, reference, featureless, 0, planes);
}

std::vector<TFrameShift> FindShifts(const TUniversalBmpBase<unsigned char>* const* pictures, int count, int reference,
                                    int& featureless, int greyLevels, TSearchPlanes& planes) {
    // All entries start at 0, 0, which is what the early returns below hand back.
    std::vector<TFrameShift> shifts(static_cast<std::size_t>(count));
    featureless = -1;
    planes = {};
    if (count < 2) return shifts;
    const std::int32_t width = pictures[reference]->Width, height = pictures[reference]->Height;
    const int levels = LevelsFor(width, height);
    std::vector<std::vector<TThresholdBitmap>> pyramids =
        ThresholdPyramids(pictures, count, levels, greyLevels, &planes.Greys);
    // The floor of 64 matters for small pictures: 80 x 60 would otherwise need only 48 trusted
    // pixels, while 4000 x 3000 needs 120000.
    const std::int64_t needed = std::max<std::int64_t>(64, std::int64_t(AlignTrustedShare * double(width) * double(height)));
    for (int k = 0; k < count; ++k)
        if (featureless < 0 && pyramids[std::size_t(k)][0].TrustedCount < needed) featureless = k;
    if (featureless >= 0) {
        planes = {};
        return shifts;
    }
    // Levels beyond the search's, for a picture too small for all of the refinement's.
    for (std::vector<TGreyPlane>& greys : planes.Greys)
        while (int(greys.size()) < greyLevels) greys.push_back(HalfSize(greys.back()));
    const std::vector<TThresholdBitmap>& ref = pyramids[std::size_t(reference)];
    std::vector<int> others;
    for (int k = 0; k < count; ++k)
        if (k != reference) others.push_back(k);
    // Runs parallel to `others`, so entry f belongs to picture others[f]. The zeros make the
    // doubling harmless at the coarsest level.
    std::vector<TFrameShift> found(others.size());
    // Steps of +1, 0 and -1 over three levels build up as 1, then 2, then 2 * 2 - 1 = 3 pixels.
    for (int level = levels - 1; level >= 0; --level) {
        std::vector<const TThresholdBitmap*> frames;
        for (std::size_t f = 0; f < others.size(); ++f) {
            frames.push_back(&pyramids[std::size_t(others[f])][std::size_t(level)]);
            found[f] = {2 * found[f].Dx, 2 * found[f].Dy};  // the coarser level's shift, at this level
        }
        SearchLevel(ref[std::size_t(level)], frames, found);
    }
    for (std::size_t f = 0; f < others.size(); ++f) shifts[std::size_t(others[f])] = found[f];
    // The bitmaps are moved out only now because the search reads them through pointers into the
    // pyramids. The reference's is included, so planes.Bitmaps is indexed by picture number.
    for (std::vector<TThresholdBitmap>& pyramid : pyramids) planes.Bitmaps.push_back(std::move(pyramid[0]));
    return shifts;
}

// Column x is covered by a frame when 0 <= x + Dx < width, hence the bounds -Dx and width - Dx.
// With width 100 and shifts of +3 and -5, left is 5 and right is 97, so 92 columns remain.
TCoveredArea CoveredArea(const std::vector<TFrameShift>& shifts, std::int32_t width, std::int32_t height) {
    std::int32_t left = 0, top = 0, right = width, bottom = height;
    for (const TFrameShift& s : shifts) {
        left = std::max(left, -s.Dx);
        top = std::max(top, -s.Dy);
        right = std::min(right, width - s.Dx);
        bottom = std::min(bottom, height - s.Dy);
    }
    TCoveredArea area;
    area.Left = left;
    area.Top = top;
    // Frames that do not overlap give right < left; the size is then 0 rather than negative.
    area.Width = std::max(0, right - left);
    area.Height = std::max(0, bottom - top);
    return area;
}

void CropPicture(TUniversalBmpBase<unsigned char>& picture, std::int32_t left, std::int32_t top, std::int32_t width,
                 std::int32_t height) {
    // Each row is copied as one run of bytes, so the source pixels must be three bytes apart, and
    // the rectangle must lie within the picture.
    const std::size_t rowBytes = std::size_t(width) * 3;
    TUniversalBmpBase<unsigned char> cut;
    cut.Allocate(width, height, 3, 0, 0);
#pragma omp parallel for schedule(static) if (std::int64_t(width) * height >= (std::int64_t(1) << 16))
    for (std::int32_t y = 0; y < height; ++y)
        std::memcpy(cut.Data + std::size_t(y) * rowBytes, picture.Pixel(left, top + y), rowBytes);
    picture.TakeOver(cut);
}

std::string AlignmentText(const TAlignReport& report) {
    if (!report.Aligned) return "not aligned: " + report.Problem + "; merged as it is";
    std::string text = "aligned:";
    bool first = true;
    for (std::size_t k = 0; k < report.Shifts.size(); ++k) {
        if (int(k) == report.Reference) continue;
        text += (first ? " frame " : ", frame ") + std::to_string(k + 1) + " (";
        // Transforms may be shorter than Shifts, or empty; such frames are shown by their
        // whole-pixel shift.
        if (k < report.Transforms.size() && !report.Transforms[k].IsWholeShift()) {
            const TFrameTransform& t = report.Transforms[k];
            // The two escaped bytes are the degree sign in UTF-8. A hex escape runs on over any
            // hex digits that follow, which the closing bracket ends here.
            text += Fixed(t.Dx, "%+.2f") + ", " + Fixed(t.Dy, "%+.2f") + ", " + Fixed(t.RotationDegrees, "%.2f") + "\xc2\xb0)";
        } else {
            text += Signed(report.Shifts[k].Dx) + ", " + Signed(report.Shifts[k].Dy) + ")";
        }
        first = false;
    }
    text += "; cropped " + std::to_string(report.CroppedWidth) + " x " + std::to_string(report.CroppedHeight) + " pixels";
    return text;
}

TAlignReport AlignAndCrop(TSourceHdrBitmap* records, int count) {
    const auto start = std::chrono::steady_clock::now();
    // Stamps the elapsed time on each outcome that returns a report after the search.
    const auto finish = [&](TAlignReport& report) {
        report.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return report;
    };
    TAlignReport report;
    report.Shifts.assign(static_cast<std::size_t>(count), TFrameShift{});
    if (count < 1) return report;
    std::vector<std::int32_t> keys(static_cast<std::size_t>(count));
    std::vector<const TUniversalBmpBase<unsigned char>*> pictures(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        keys[std::size_t(k)] = records[k].BrightnessSum;
        pictures[std::size_t(k)] = &records[k].Pixels;
    }
    report.Reference = RankOrder(keys.data(), count)[std::size_t(count / 2)];
    const std::int32_t width = records[0].Pixels.Width, height = records[0].Pixels.Height;
    int featureless = -1;
    TSearchPlanes planes;  // the search's grey pyramids and bitmaps, for the checks and the refinement
    std::vector<TFrameShift> shifts = FindShifts(pictures.data(), count, report.Reference, featureless,
                                                 RefinementLevels(width, height), planes);
    if (featureless >= 0) {
        report.Problem = "frame " + std::to_string(featureless + 1) + " has too little detail to align";
        return finish(report);
    }

    // Every frame's shift refined at once (RefineShifts), the grey planes then freed; then each
    // checked in list order, the first doubted one ending the alignment.
    std::vector<TFrameTransform> transforms(static_cast<std::size_t>(count));
    bool wholeShifts = true;
    // A single picture has no planes to index, since FindShifts leaves them empty below two
    // pictures. Its transform stays as constructed.
    if (count > 1) {
        const int reach = AlignReach(width, height);
        std::vector<const TGreyPyramid*> frames;
        std::vector<TFrameShift> searched;
        for (int k = 0; k < count; ++k)
            if (k != report.Reference) {
                frames.push_back(&planes.Greys[std::size_t(k)]);
                searched.push_back(shifts[std::size_t(k)]);
            }
        const std::vector<TTransformFit> fits = RefineShifts(planes.Greys[std::size_t(report.Reference)], frames.data(),
                                                             searched.data(), int(frames.size()));
        // The pointers in `frames` dangle from here on; only `fits` is used further.
        planes.Greys.clear();
        TShiftCheck check(planes.Bitmaps[std::size_t(report.Reference)]);
        for (int k = 0, refined = 0; k < count; ++k) {
            TFrameShift& s = shifts[std::size_t(k)];
            TFrameTransform& t = transforms[std::size_t(k)];
            t = {double(s.Dx), double(s.Dy), 0.0};
            if (k == report.Reference) continue;
            // The fits leave out the reference, so they need a counter of their own: with three
            // files and reference 1, file 2 has fit 1.
            const TTransformFit& fit = fits[std::size_t(refined++)];
            // The doubt is judged on the searched shift, so this must come before `s` is
            // overwritten by the rounded refinement.
            const TShiftDoubt doubt = check.Doubt(planes.Bitmaps[std::size_t(k)], s, reach, fit.Found);
            planes.Bitmaps[std::size_t(k)] = {};
            if (doubt != TShiftDoubt::None) {
                report.Problem = "frame " + std::to_string(k + 1) +
                                 (doubt == TShiftDoubt::AtSearchEdge
                                      ? " is shifted beyond the search range of " + std::to_string(reach) + " pixels"
                                      : " matches no shift within " + std::to_string(reach) + " pixels clearly");
                return finish(report);
            }
            if (!fit.Found) continue;  // the whole-pixel shift stands
            const TFrameTransform& f = fit.Transform;
            const TFrameShift nearest{int(std::lround(f.Dx)), int(std::lround(f.Dy))};
            s = nearest;
            // Either way `s` keeps the rounded translation, which may differ from the searched
            // shift. Here any turn is dropped as well, so the frame can be cut by a plain copy.
            if (DistanceFromShift(f, nearest.Dx, nearest.Dy, width, height) <= AlignWholePixelTolerance ||
                fit.Significance < AlignSignificance) {
                t = {double(nearest.Dx), double(nearest.Dy), 0.0};
            } else {
                t = f;
                wholeShifts = false;
            }
        }
    }
    planes = {};  // before the cut pictures are allocated

    const TCoveredArea area = wholeShifts ? CoveredArea(shifts, width, height)
                                          : TransformedCoveredArea(transforms, width, height);
    // Doubling in 64 bits avoids both overflow and rounding. Exactly half the picture is still
    // accepted, and an empty area is refused.
    if (2 * std::int64_t(area.Width) * area.Height < std::int64_t(width) * height) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "the frames are too far apart to align: they share only %d x %d of %d x %d pixels, "
                      "less than half the picture",
                      int(area.Width), int(area.Height), int(width), int(height));
        throw EAlignmentRefused(text);
    }
    // The area is in the reference's coordinates, so a whole-shift frame is cut from area.Left +
    // Dx. With Left 5 and width 92, a frame shifted by +3 starts at its column 8 and one shifted
    // by -5 at column 0. A whole-shift frame whose area is the full picture needs no copy.
    for (int k = 0; k < count; ++k) {
        const TFrameShift& s = shifts[std::size_t(k)];
        const TFrameTransform& t = transforms[std::size_t(k)];
        if (!t.IsWholeShift())
            ResampleFrame(records[k].Pixels, t, area.Left, area.Top, area.Width, area.Height);
        else if (area.Width != width || area.Height != height)
            CropPicture(records[k].Pixels, area.Left + s.Dx, area.Top + s.Dy, area.Width, area.Height);
    }
    report.Aligned = true;
    report.Shifts = shifts;
    report.Transforms = transforms;
    // Counts both sides together: 92 columns left of 100 are reported as 8.
    report.CroppedWidth = width - area.Width;
    report.CroppedHeight = height - area.Height;
    return finish(report);
}

}  // namespace morvik
