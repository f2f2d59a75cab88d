// Fuzz target: reading a file's exposure metadata as the front ends do (the marker scan up to the
// start of scan, the EXIF library's parse of the segment found), then the bracket's rule and its
// texts on two copies of what was read. The input is the file; it is handed to the reader as a
// memory file, opened by name.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pipeline/BracketExposures.h"

namespace {

struct TMemoryFile {
    int Fd = ::memfd_create("fuzz_exif.jpg", MFD_CLOEXEC);
    std::string Name = "/proc/self/fd/" + std::to_string(Fd);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const TMemoryFile file;
    if (file.Fd < 0) std::abort();
    if (::ftruncate(file.Fd, 0) != 0) std::abort();
    for (std::size_t done = 0; done < size;) {
        const ssize_t wrote = ::pwrite(file.Fd, data + done, size - done, off_t(done));
        if (wrote <= 0) std::abort();
        done += std::size_t(wrote);
    }
    const morvik::TExposureMetadata m = morvik::ReadExposureMetadata(file.Name);
    double seconds = 0;
    morvik::CaptureSeconds(m, seconds);
    const morvik::TBracketExposures b = morvik::BracketExposuresOf({"a.jpg", "b.jpg"}, {m, m});
    volatile std::size_t length = b.Reason.size() + b.Frames[0].Text.size();
    (void)length;
    morvik::OrderWarning(b, {1, 0}, {"a.jpg", "b.jpg"});
    return 0;
}
