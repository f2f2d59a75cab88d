// Decoding one JPEG exposure through the libjpeg API.
#pragma once

#include <stdexcept>
#include <string>

#include "planes/UniversalBmp.h"

namespace morvik {

// A file that cannot be opened or read, or JPEG data that the decoder rejects. The message
// names the file and says what is wrong, in one line.
class EJpegError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The size a JPEG file declares in its header, read without decoding the picture.
struct TJpegInfo {
    int Width = 0;
    int Height = 0;
};

// Decodes `fileName` at full size into `rgb`: 3 channels R, G, B, 8 bits, compact, row 0 on
// top. A greyscale file gives three equal samples per pixel. The size is checked against the
// 32-bit data model before anything is allocated. On any failure EJpegError is thrown and
// `rgb` is left as it was. A picture with no pixels is returned as an empty plane.
void DecodeJpegFile(const std::string& fileName, TUniversalBmpBase<unsigned char>& rgb);

// Like DecodeJpegFile, but only for a file that declares the size `expected`: a file of
// another size (an empty picture included) is not decoded, `rgb` is left as it was and the
// result is false. Errors found up to the header raise EJpegError as in DecodeJpegFile.
bool DecodeJpegFileOfSize(const std::string& fileName, const TJpegInfo& expected,
                          TUniversalBmpBase<unsigned char>& rgb);

// Decodes JPEG data held in memory; `sourceName` only names it in error messages.
void DecodeJpegMemory(const unsigned char* data, std::size_t size, const std::string& sourceName,
                      TUniversalBmpBase<unsigned char>& rgb);

}  // namespace morvik
