// The first step of a load: the files read in list order and every check their headers allow,
// and how a load reports what went wrong.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "hdr/JpegDecoder.h"

namespace morvik {

// The files of a load with their headers read, up to the first unusable one.
struct THeaders {
    std::vector<std::unique_ptr<TJpegFileReader>> Readers;
    int Usable = 0;           // files 0 .. Usable - 1 passed every header check
    std::int32_t Result = 0;  // the position of the first unusable file, if one was found
    std::exception_ptr Error; // the error that the file at position Usable raised, if any
    TJpegInfo Size;

    bool AllUsable() const { return Result == 0 && !Error; }
};

// Reads each file and its header, file after file in list order, and makes every check the header
// allows. The first unusable file (empty picture, other size) or the first error ends it, so no
// file after it is opened.
THeaders ReadHeaders(const std::vector<std::string>& names);

// The outcome of a load whose files have been decoded: failures are collected per file, and the
// first in list order is raised, which is the one a decoding in list order would have stopped at;
// then the header step's own error, or else its result.
std::int32_t ReportLoad(const THeaders& headers, const std::vector<std::exception_ptr>& decodeErrors);

}  // namespace morvik
