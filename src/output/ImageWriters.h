// Saving the 24-bit picture: the name chooses the format. The writers it chooses between, and the
// replacement of the file, are declared in their own headers, included here for the callers that
// encode or write bytes themselves.
#pragma once

#include <string>

#include "output/Bitmap24.h"
#include "output/BmpWriter.h"
#include "output/FileReplacement.h"
#include "output/JpegWriter.h"
#include "output/PictureRows.h"
#include "output/WriteError.h"

namespace morvik {

// True when the last four characters of `name` (the whole name when shorter) are exactly ".bmp".
bool HasBmpEnding(const std::string& name);

// The save rule of the window and the command line: a name ending exactly in ".bmp" gets a BMP,
// any other name a JPEG at quality 98. In both formats a target that exists but cannot be
// opened for writing raises EWriteError "Cannot open file NAME" and is left as it is, and a
// replaced file keeps its owner, group and permission bits. A JPEG target that does not exist
// and cannot be created is skipped silently (returns false); a BMP target that cannot be
// written raises EWriteError. Returns true when the file was written completely.
bool SavePicture(const TBitmap24& bitmap, const std::string& fileName);

// The same rule and the same file for a picture whose rows are drawn on request: a JPEG takes
// them as it encodes (EncodeJpeg of the rows, no bitmap made); a BMP draws them into a bitmap
// first. The target is looked at before a row is drawn.
bool SavePicture(const TPictureRows& picture, const std::string& fileName);

}  // namespace morvik
