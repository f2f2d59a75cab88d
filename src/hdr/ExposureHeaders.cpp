/*
 * Collects readers for the leading usable files and holds back an exception instead of letting it
 * out, so that ReportLoad can raise decoding errors of earlier files ahead of it.
 */
#include "hdr/ExposureHeaders.h"

namespace morvik {

THeaders ReadHeaders(const std::vector<std::string>& names) {
    const int count = int(names.size());
    THeaders h;
    h.Readers.resize(static_cast<std::size_t>(count));
    try {
        for (; h.Usable < count; ++h.Usable) {
            auto reader = std::make_unique<TJpegFileReader>(names[std::size_t(h.Usable)]);
            const TJpegInfo& declared = reader->Declared();
            if (h.Usable == 0) {
                if (declared.Width == 0 || declared.Height == 0) {
                    h.Result = 1;
                    break;
                }
                h.Size = declared;
            } else if (declared.Width != h.Size.Width || declared.Height != h.Size.Height) {
                // Positions count from 1, as 0 means none was found: if the third file differs in
                // size, Usable is 2 and Result 3.
                h.Result = h.Usable + 1;
                break;
            }
            // If this throws, the reader is not stored and Usable not raised, so the file's slot
            // stays null.
            reader->CheckDecodable();
            h.Readers[std::size_t(h.Usable)] = std::move(reader);
        }
    } catch (...) {
        h.Error = std::current_exception();
    }
    return h;
}

std::int32_t ReportLoad(const THeaders& headers, const std::vector<std::exception_ptr>& decodeErrors) {
    for (const std::exception_ptr& error : decodeErrors)
        if (error) std::rethrow_exception(error);
    if (headers.Error) std::rethrow_exception(headers.Error);
    return headers.Result;
}

}  // namespace morvik
