// Writing the 24-bit picture as an uncompressed BMP or a baseline colour JPEG.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "output/Bitmap24.h"

namespace morvik {

// A target that cannot be created, opened or completely written; the message names the file.
class EWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True when the last four characters of `name` (the whole name when shorter) are exactly ".bmp".
bool HasBmpEnding(const std::string& name);

// Uncompressed 24-bit BMP (BITMAPINFOHEADER, bottom-up rows) of the whole bitmap, in memory.
std::vector<unsigned char> EncodeBmp(const TBitmap24& bitmap);
// Baseline, sequential, 3-component JPEG through libjpeg: quality 98, float DCT, a restart marker
// after every band of up to 16 MCU rows (which lets the bands be encoded in parallel; the bytes do
// not depend on the number of threads).
std::vector<unsigned char> EncodeJpeg(const TBitmap24& bitmap, int quality = 98);

// Writes the bytes to `fileName`, replacing a longer existing file whole; an existing file
// keeps its owner, group and permission bits. An existing file that cannot be opened for
// writing raises EWriteError "Cannot open file NAME"; every other failure raises EWriteError.
void WriteFileBytes(const std::string& fileName, const std::vector<unsigned char>& bytes);

}  // namespace morvik

namespace morvik {

// The save rule of the window and the command line: a name ending exactly in ".bmp" gets a BMP,
// any other name a JPEG at quality 98. In both formats a target that exists but cannot be
// opened for writing raises EWriteError "Cannot open file NAME" and is left as it is, and a
// replaced file keeps its owner, group and permission bits. A JPEG target that does not exist
// and cannot be created is skipped silently (returns false); a BMP target that cannot be
// written raises EWriteError. Returns true when the file was written completely.
bool SavePicture(const TBitmap24& bitmap, const std::string& fileName);

}  // namespace morvik
