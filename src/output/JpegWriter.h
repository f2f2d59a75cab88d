// The 24-bit picture as a baseline colour JPEG, its bands encoded at once.
#pragma once

#include <vector>

#include "output/Bitmap24.h"
#include "output/PictureRows.h"
#include "output/WriteError.h"

namespace morvik {

// Baseline, sequential, 3-component JPEG through libjpeg: quality 98, float DCT, a restart marker
// after every band of up to 16 MCU rows (which lets the bands be encoded in parallel; the bytes do
// not depend on the number of threads). A picture without pixels, or an error of the encoder,
// raises EWriteError.
std::vector<unsigned char> EncodeJpeg(const TBitmap24& bitmap, int quality = 98);

// The same stream for a picture whose rows are drawn as the encoder comes to them: each band's
// encoder draws its rows one MCU row at a time into a small buffer of its own, so that drawing and
// encoding run together on every thread and no whole bitmap is made. The bytes are those of the
// bitmap that the same rows would fill. What drawing raises is passed on.
std::vector<unsigned char> EncodeJpeg(const TPictureRows& picture, int quality = 98);

}  // namespace morvik
