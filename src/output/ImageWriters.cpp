#include "output/ImageWriters.h"

namespace morvik {

bool HasBmpEnding(const std::string& name) {
    const std::size_t n = name.size();
    const std::string ending = n < 4 ? name : name.substr(n - 4);
    return ending == ".bmp";
}

namespace {

// The JPEG half of the save rule, for any picture EncodeJpeg takes.
template <typename Picture>
bool SaveJpeg(const Picture& picture, const std::string& fileName) {
    // The target is looked at before the picture is encoded, so that one that cannot be written
    // is refused without the encoding.
    TFileTarget target(fileName);
    // A directory of that name is no file that could be created: skipped, as is a missing
    // file whose folder does not let one be made.
    if (target.IsFolder()) return false;
    std::vector<unsigned char> stream;
    try {
        stream = EncodeJpeg(picture, 98);
    } catch (const EWriteError& e) {
        throw EWriteError("Cannot write file " + fileName + ": " + e.what());
    }
    int createError = 0;
    return target.Store(stream, createError);
}

}  // namespace

bool SavePicture(const TBitmap24& bitmap, const std::string& fileName) {
    if (HasBmpEnding(fileName)) {
        WriteFileBytes(fileName, EncodeBmp(bitmap));
        return true;
    }
    return SaveJpeg(bitmap, fileName);
}

bool SavePicture(const TPictureRows& picture, const std::string& fileName) {
    if (HasBmpEnding(fileName)) {
        TBitmap24 bitmap;
        DrawInto(picture, bitmap);
        WriteFileBytes(fileName, EncodeBmp(bitmap));
        return true;
    }
    return SaveJpeg(picture, fileName);
}

}  // namespace morvik
