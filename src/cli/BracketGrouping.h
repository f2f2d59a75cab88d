// Which files of a folder form the brackets of a batch: the JPEG files in name order, grouped by
// count (--group N) or by what their EXIF data says of when and how each was exposed.
#pragma once

#include <string>
#include <vector>

#include "hdr/ExposureMetadata.h"

namespace morvik::cli {

// A new bracket starts when a file was taken more than this many seconds after the previous
// file's exposure ended (its capture time plus its exposure time).
constexpr double BracketGapSeconds = 3.0;
// Two exposures (time x ISO / f-number^2) this close in EV count as the same: cameras step
// exposures in thirds of an EV at the finest.
constexpr double SameExposureEv = 1.0 / 6.0;
constexpr std::size_t MostFramesPerBracket = 4;

// What the grouping needs of one file's metadata.
struct TFrameTiming {
    bool HasExposure = false;  // a valid exposure time, f-number and ISO
    double Ev = 0;             // log2 of time x ISO / f-number^2
    double ExposureSeconds = 0;
    bool HasCaptureTime = false;
    double CaptureSeconds = 0;  // DateTimeOriginal with SubSecTimeOriginal
};

TFrameTiming FrameTimingOf(const TExposureMetadata& metadata);

struct TGrouping {
    std::vector<std::vector<std::size_t>> Brackets;  // indices of the files, each bracket in name order
    std::vector<std::size_t> WithoutMetadata;        // files left out: no exposure data
};

// Consecutive files with exposure data form brackets: a file starts a new one when the current
// bracket holds MostFramesPerBracket files, when its exposure is within SameExposureEv of one of
// the bracket's, or when both it and the previous file have capture times and it was taken more
// than BracketGapSeconds after the previous file's exposure ended. A file without exposure data
// ends the current bracket and is left out.
TGrouping GroupByMetadata(const std::vector<TFrameTiming>& frames);

// Every `size` files in order form a bracket (the last one may be shorter).
TGrouping GroupByCount(std::size_t files, std::size_t size);

// The regular files of `folder` whose names end in .jpg or .jpeg (any case) and do not start with
// a dot, as full paths sorted by name. False, with a one-line reason, when the folder cannot be read.
bool ListJpegFiles(const std::string& folder, std::vector<std::string>& files, std::string& problem);

}  // namespace morvik::cli
