/*
 * Opens an exposure and checks the open descriptor, not the name, for a regular file, turning each
 * failure into an EJpegError that names the file.
 */
#include "hdr/ExposureFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "hdr/JpegDecoder.h"

namespace morvik {

TFileHandle::~TFileHandle() {
    if (Fd >= 0) ::close(Fd);
}

std::string SystemText(int error) { return std::generic_category().message(error); }

TFileHandle OpenExposure(const std::string& name, std::int64_t& length) {
    TFileHandle file;
    file.Fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file.Fd < 0) {
        // errno is copied first, since building the message may allocate and overwrite it.
        const int error = errno;
        throw EJpegError("Cannot open file \"" + name + "\": " + SystemText(error));
    }
    struct stat info {};
    if (::fstat(file.Fd, &info) != 0) {
        const int error = errno;
        throw EJpegError("Cannot read file \"" + name + "\": " + SystemText(error));
    }
    // A directory opens read-only without error, so it is caught here; the throw closes the
    // descriptor through `file`.
    if (S_ISDIR(info.st_mode)) throw EJpegError("Cannot read file \"" + name + "\": it is a directory");
    if (!S_ISREG(info.st_mode)) throw EJpegError("Cannot read file \"" + name + "\": it is not a regular file");
    length = std::int64_t(info.st_size);
    return file;
}

}  // namespace morvik
