// Aligning a handheld bracket by translation: each frame's median-threshold bitmaps
// (MedianThresholdBitmap.h) are compared with those of the reference frame over a pyramid of
// halved pictures. At the coarsest level the shift is searched among the nine of a 3 x 3
// neighbourhood of no shift; at every finer level the shift found so far is doubled and searched
// again among its nine neighbours. The shift of least differing trusted pixels wins; of equal
// counts the centre, then the first in row order. With AlignLevels levels the search reaches
// +-(2^AlignLevels - 1) pixels at full size.
//
// The whole-pixel shifts are then refined to a turn and a fraction of a pixel (RefineAlignment.h)
// and checked (ShiftTrust.h): a frame the search could not have found is not aligned.
//
// The merge then takes only the area that every frame covers: each picture is cut to it by one
// copy of that area (a frame that only moved by whole pixels) or by one resampling into it
// (BilinearFrame.h), so no frame is copied more than once.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "hdr/ExposureOrder.h"
#include "hdr/FrameTransform.h"
#include "hdr/MedianThresholdBitmap.h"
#include "planes/UniversalBmp.h"

namespace morvik {

constexpr int AlignLevels = 7;            // full size and six halvings: up to +-127 pixels
constexpr int AlignSmallestLevel = 8;     // no level is searched with a side below this
constexpr double AlignTrustedShare = 0.01;  // of the pixels a frame needs trusted to be aligned

// A frame's offset from the reference: frame (x + Dx, y + Dy) shows what reference (x, y) shows.
struct TFrameShift {
    int Dx = 0, Dy = 0;
    bool operator==(const TFrameShift& other) const { return Dx == other.Dx && Dy == other.Dy; }
};

// How far the search reaches, in pixels either way, on pictures of this size: 2^levels - 1.
int AlignReach(std::int32_t width, std::int32_t height);

// The shift of each picture from pictures[reference] (whose own shift is 0, 0); all of one size.
// `featureless` gets the 0-based index of the first picture with too few trusted pixels (under
// AlignTrustedShare of its pixels, or under 64) at full size, or -1; such a bracket is not
// searched and every shift is 0, 0.
std::vector<TFrameShift> FindShifts(const TUniversalBmpBase<unsigned char>* const* pictures, int count, int reference,
                                    int& featureless);

// What the search made that the shift check and the refinement read again, so that neither makes
// it a second time: per picture, its grey planes (GreyOf, then each halved by HalfSize; as many
// levels as asked for) and its full-size bitmaps. Empty for a featureless bracket or one of fewer
// than two pictures.
struct TSearchPlanes {
    std::vector<std::vector<TGreyPlane>> Greys;
    std::vector<TThresholdBitmap> Bitmaps;
};

// FindShifts, handing on `greyLevels` levels of grey planes and the full-size bitmaps.
std::vector<TFrameShift> FindShifts(const TUniversalBmpBase<unsigned char>* const* pictures, int count, int reference,
                                    int& featureless, int greyLevels, TSearchPlanes& planes);

// The rectangle, in the reference's coordinates, that every frame shifted by `shifts` covers
// within width x height.
struct TCoveredArea {
    std::int32_t Left = 0, Top = 0, Width = 0, Height = 0;
};
TCoveredArea CoveredArea(const std::vector<TFrameShift>& shifts, std::int32_t width, std::int32_t height);

// Cuts an R, G, B picture to width x height from (left, top): the area is copied once into a
// compact picture of its own, rows on all threads, which then replaces the whole one. (Moving the
// rows within the picture's own buffer would need no second buffer, but one thread's memmove of
// rows that overlap by a few bytes took about 1 s for three 24 MP frames, against a few ms.)
void CropPicture(TUniversalBmpBase<unsigned char>& picture, std::int32_t left, std::int32_t top, std::int32_t width,
                 std::int32_t height);

// What an aligned load did, for the front ends to say.
struct TAlignReport {
    bool Aligned = false;              // false: the bracket was merged as it is (Problem says why)
    std::vector<TFrameShift> Shifts;   // per file, in list order: the whole-pixel shift (the
                                       // refined translation rounded where a frame was resampled)
    std::vector<TFrameTransform> Transforms;  // per file: how each was placed (whole shifts exact)
    int Reference = 0;                 // 0-based list position of the reference frame
    std::int32_t CroppedWidth = 0, CroppedHeight = 0;  // columns and rows cut off
    std::string Problem;
    double Seconds = 0;                // finding the shifts and cropping
};

// "aligned: frame 1 (+3, -2), frame 3 (-5, +4); cropped 8 x 6 pixels", a frame placed by a turn
// or a fraction of a pixel as "frame 1 (+3.25, -2.50, 0.40°)" (Transforms, when given), or
// "not aligned: frame 2 has too little detail to align; merged as it is".
std::string AlignmentText(const TAlignReport& report);

// An alignment whose common area would leave less than half of the picture.
class EAlignmentRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Aligns decoded records (list order, all of one size, compact R, G, B, with their brightness
// keys) on the middle one by brightness (rank count / 2) and cuts every picture to the covered
// area (CropPicture, or ResampleFrame for a frame turned or moved by a fraction of a pixel; one
// frame after another, so at most one frame's copy is held beside them).
// The keys stay those of the whole pictures, so the ranks are those of the unaligned load. A
// featureless frame, or one whose shift is not believed (ShiftTrust.h), leaves the records as they
// are (report.Aligned false). A frame whose refinement finds no agreeing tiles keeps its
// whole-pixel shift; so does one whose refined placement is within AlignWholePixelTolerance of a
// whole-pixel shift, or explains the tiles no better (AlignSignificance), with the refined
// translation rounded.
// Raises EAlignmentRefused, records untouched, when the covered area is less than half the
// picture.
TAlignReport AlignAndCrop(TSourceHdrBitmap* records, int count);

}  // namespace morvik
