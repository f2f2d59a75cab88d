// What a camera wrote about an exposure in the file's EXIF segment: exposure time, f-number,
// ISO sensitivity and the time of capture.
//
// Only the segments before the picture data are read (the APP1 segment that begins with
// "Exif\0\0"), never the entropy-coded data, so reading the metadata of a bracket costs a few
// small reads per file however large the pictures are.
#pragma once

#include <cstddef>
#include <string>

namespace morvik {

// One value of the metadata as the file holds it. A tag can be absent, or present with a value
// that no exposure can have (0, negative, an unknown unit); `Value` is then meaningless.
struct TExifNumber {
    bool Present = false;  // the tag is in the file with a number of a usable type
    double Value = 0;      // the number (a rational already divided out; NaN for a zero denominator)
};

struct TExposureMetadata {
    // Whether the file could be opened and scanned, and held an EXIF segment that the EXIF library
    // parsed; when not, `Problem` says why in a few words ("no EXIF data", "cannot open: ...").
    bool HasExif = false;
    std::string Problem;

    TExifNumber ExposureTime;  // seconds (ExposureTime, 0x829a)
    TExifNumber FNumber;       // (FNumber, 0x829d)
    TExifNumber Iso;           // ISOSpeedRatings / PhotographicSensitivity (0x8827); see ReadExposureMetadata

    // DateTimeOriginal (0x9003) as written, "YYYY:MM:DD HH:MM:SS", and SubSecTimeOriginal
    // (0x9291), the digits of the fraction of the second; empty when absent.
    std::string DateTimeOriginal;
    std::string SubSecTimeOriginal;
};

// Reads the EXIF metadata of a JPEG file. The file is opened as the load opens it (OpenExposure:
// no blocking, regular files only), and its markers are followed from the start of the file up to
// the first start of scan: the first APP1 segment that carries EXIF data is parsed, nothing after
// the headers is read. Never raises for the file's contents or for a file that cannot be opened:
// those give HasExif false and the reason in `Problem`. (std::bad_alloc may propagate.)
//
// ISO: the first value of ISOSpeedRatings. Cameras write 65535 there when the sensitivity does
// not fit in 16 bits and give the true figure in ISOSpeed (0x8833) or RecommendedExposureIndex
// (0x8832); that figure is taken instead when present.
TExposureMetadata ReadExposureMetadata(const std::string& fileName);

// Parses an EXIF block held in memory (the payload of an APP1 segment, beginning with
// "Exif\0\0"), as ReadExposureMetadata parses the one it found.
TExposureMetadata ParseExifBlock(const unsigned char* data, std::size_t size);

// Seconds of a DateTimeOriginal text (with the fraction of SubSecTimeOriginal, when it is all
// digits) counted from 1970-01-01 00:00:00 in the camera's own clock, for ordering and grouping
// captures; false when the text is not a valid "YYYY:MM:DD HH:MM:SS" time.
bool CaptureSeconds(const TExposureMetadata& metadata, double& seconds);

}  // namespace morvik
