/*
 * Reads a JPEG's width and height from its header without decoding pixels; `info` is written only
 * after the header was read, so a false return leaves it as it was.
 */
#include <cstdio>
#include <memory>

#include "hdr/JpegDecoder.h"
#include "hdr/JpegGuard.h"

namespace morvik {

bool ReadJpegInfo(const std::string& fileName, TJpegInfo& info) {
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file(std::fopen(fileName.c_str(), "rb"));
    if (!file) return false;
    // libjpeg reads from the stream only as far as the header reaches.
    struct TReader {
        jpeg_decompress_struct Info{};
        TJpegErrorManager Errors;
        // `Info{}` starts zeroed, so libjpeg can destroy it even when creation failed early. Being
        // declared after `file`, the reader is destroyed before the stream closes.
        ~TReader() { jpeg_destroy_decompress(&Info); }
    } reader;
    reader.Info.err = reader.Errors.Install();
    std::FILE* stream = file.get();
    int width = 0, height = 0;
    const bool read = JpegGuarded(reader.Errors, [&] {
        jpeg_create_decompress(&reader.Info);
        jpeg_stdio_src(&reader.Info, stream);
        jpeg_read_header(&reader.Info, TRUE);
        width = int(reader.Info.image_width);
        height = int(reader.Info.image_height);
    });
    if (!read) return false;
    info.Width = width;
    info.Height = height;
    return true;
}

}  // namespace morvik
