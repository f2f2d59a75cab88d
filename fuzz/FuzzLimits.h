// Shared by the JPEG fuzz targets: the pictures a fuzzer spends its time on.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace morvik::fuzz {

// A few bytes can declare a picture of millions of pixels that the decoder then fills in
// from nothing, which costs the fuzzer seconds per input without reaching new code. The
// tests cover large declared sizes; here such inputs are skipped. Returns false for inputs
// whose header (if it can be read at all) declares more than maxPixels.
inline bool DeclaredSizeIsSmall(const unsigned char* data, std::size_t size, unsigned long maxPixels) {
    struct Errors {
        jpeg_error_mgr mgr;
        std::jmp_buf jump;
    } errors;
    jpeg_decompress_struct info{};
    info.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<Errors*>(c->err)->jump, 1); };
    errors.mgr.output_message = [](j_common_ptr) {};
    bool small = true;
    if (setjmp(errors.jump) == 0) {
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
        if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK)
            small = static_cast<unsigned long long>(info.image_width) * info.image_height <= maxPixels;
    }
    jpeg_destroy_decompress(&info);
    return small;
}

}  // namespace morvik::fuzz
