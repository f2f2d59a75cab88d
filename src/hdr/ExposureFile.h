// How every file of a load is opened: for reading, without blocking, regular files only.
#pragma once

#include <cstdint>
#include <string>

namespace morvik {

// Closes a descriptor on every way out.
struct TFileHandle {
    int Fd = -1;
    TFileHandle() = default;
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;
    TFileHandle(TFileHandle&& other) noexcept : Fd(other.Fd) { other.Fd = -1; }
    ~TFileHandle();
    int Release() {
        const int fd = Fd;
        Fd = -1;
        return fd;
    }
};

// Opens an exposure for reading, for its header alone, its metadata or whole: every file the load
// reads is opened here. The open does not block, so that naming a FIFO (or a device that waits for
// a partner) cannot hang the load; such a file is then refused because it is not a regular file.
// Regular files ignore the flag. `length` gets the file's length in bytes. Raises EJpegError
// (JpegDecoder.h), naming the file, when the file cannot be opened or is not a regular file.
TFileHandle OpenExposure(const std::string& name, std::int64_t& length);

// The operating system's text for an errno value.
std::string SystemText(int error);

}  // namespace morvik
