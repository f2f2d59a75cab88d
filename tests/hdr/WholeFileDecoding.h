// A whole JPEG file decoded in one call, for tests that want a file's pixels or its error: the
// steps that a load takes with TJpegFileReader, one after the other.
#pragma once

#include <string>

#include "hdr/JpegDecoder.h"

namespace morvik::test {

// The picture of a file whose header `reader` has read, into `rgb`; a picture with no pixels
// gives an empty plane.
inline void DecodeRead(TJpegFileReader& reader, TUniversalBmpBase<unsigned char>& rgb) {
    if (reader.Declared().Width == 0 || reader.Declared().Height == 0) {
        TUniversalBmpBase<unsigned char> none;
        rgb.TakeOver(none);  // frees an old picture; leaves rgb empty and owning nothing
        return;
    }
    reader.CheckDecodable();
    reader.Decode(rgb);
}

// Decodes `fileName` at full size into `rgb` (as TJpegFileReader::Decode); a picture with no
// pixels gives an empty plane. On any failure EJpegError is raised and `rgb` is left as it was.
inline void DecodeJpegFile(const std::string& fileName, TUniversalBmpBase<unsigned char>& rgb) {
    TJpegFileReader reader(fileName);
    DecodeRead(reader, rgb);
}

// Like DecodeJpegFile, but only for a file that declares the size `expected`: a file of another
// size (an empty picture included) is not decoded, `rgb` is left as it was and the result is
// false. Errors found up to the header raise EJpegError.
inline bool DecodeJpegFileOfSize(const std::string& fileName, const TJpegInfo& expected,
                                 TUniversalBmpBase<unsigned char>& rgb) {
    TJpegFileReader reader(fileName);
    if (reader.Declared().Width != expected.Width || reader.Declared().Height != expected.Height) return false;
    DecodeRead(reader, rgb);
    return true;
}

}  // namespace morvik::test
