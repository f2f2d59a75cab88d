// A limit on the size of the files this process writes, for the tests of failed writes: a write
// past it fails with EFBIG, which stops even a privileged process.
#pragma once

#include <csignal>

#include <sys/resource.h>

namespace morvik::test {

// Lifts the limit again, and restores the SIGXFSZ handler, when it goes.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &Saved_);
        OldHandler_ = ::signal(SIGXFSZ, SIG_IGN);  // fail the write with EFBIG instead
        rlimit limit = Saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~TFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &Saved_);
        ::signal(SIGXFSZ, OldHandler_);
    }

private:
    rlimit Saved_{};
    sighandler_t OldHandler_;
};

}  // namespace morvik::test
