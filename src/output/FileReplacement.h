// Writing a file's new contents so that a failure leaves the old file as it was: a new file beside
// it, renamed over it in one step. Where that cannot be done (a folder that takes no new file, a
// FIFO, a file of several names, an owner the process may not give) the file is written in place.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "output/ByteSink.h"
#include "output/WriteError.h"

namespace morvik {

// Writes the bytes to `fileName`, replacing a longer existing file whole; an existing file
// keeps its owner, group and permission bits. An existing file that cannot be opened for
// writing raises EWriteError "Cannot open file NAME"; every other failure raises EWriteError.
void WriteFileBytes(const std::string& fileName, const std::vector<unsigned char>& bytes);

// The same in two steps, for a caller that must know before it makes the bytes whether the target
// can be written: the target is looked at first, and the bytes stored afterwards.
class TFileTarget {
public:
    // Looks at `fileName` (through a symbolic link, at the file it points to). An existing target
    // that cannot be opened for writing (read-only, a FIFO without a reader, a program that is
    // running) raises EWriteError "Cannot open file NAME": it is never replaced behind its back by
    // a new file of the same name.
    explicit TFileTarget(const std::string& fileName);
    // A large file replaced by the new one is given back to the file system on a thread of its
    // own after the rename, so that a save does not wait for that.
    ~TFileTarget();
    TFileTarget(const TFileTarget&) = delete;
    TFileTarget& operator=(const TFileTarget&) = delete;

    // Whether the name is that of a folder, which no file can replace.
    bool IsFolder() const;
    // Writes `bytes` to the target (not a folder), as WriteFileBytes does. Returns false, having
    // written nothing, only when the target does not exist and cannot be created (the reason, an
    // errno value, in `createError`); every other failure raises EWriteError.
    bool Store(const std::vector<unsigned char>& bytes, int& createError);
    // The same for `size` bytes at `bytes`.
    bool Store(const unsigned char* bytes, std::size_t size, int& createError);
    // The same for the bytes that `make` hands to the sink it is given: they go to the new file
    // beside the target while they are made (a target that can only be written in place gets them
    // once `make` has returned). `make` is not run when the target does not exist and cannot be
    // created (false is returned); what it raises is passed on, with the target left as it was.
    bool Store(const std::function<void(TByteSink&)>& make, int& createError);

private:
    struct TState;
    std::unique_ptr<TState> State_;
};

}  // namespace morvik
