#include "output/FileReplacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace morvik {

namespace {

std::string SystemText(int error) { return std::generic_category().message(error); }

[[noreturn]] void FailWrite(const std::string& fileName, int error) {
    throw EWriteError("Cannot write file " + fileName + ": " + SystemText(error));
}

struct TFileHandle {
    int Fd = -1;
    ~TFileHandle() {
        if (Fd >= 0) ::close(Fd);
    }
};

// A file in the target's folder that is removed again unless it has been renamed over the
// target.
struct TTemporaryFile {
    std::string Path;
    bool Keep = false;
    ~TTemporaryFile() {
        if (!Path.empty() && !Keep) ::unlink(Path.c_str());
    }
};

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file that writing `fileName` should replace: a symbolic link is followed so that the
// file it points to gets the new contents and the link stays a link.
std::string ReplacedPath(const std::string& fileName) {
    struct stat info {};
    if (::lstat(fileName.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return fileName;
    char resolved[PATH_MAX];
    if (::realpath(fileName.c_str(), resolved) == nullptr) return fileName;
    return resolved;
}

// The bytes a save writes.
struct TBytes {
    const unsigned char* Data;
    std::size_t Size;
};

void WriteAll(int fd, TBytes bytes, const std::string& fileName) {
    std::size_t done = 0;
    while (done < bytes.Size) {
        const ssize_t put = ::write(fd, bytes.Data + done, bytes.Size - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            FailWrite(fileName, errno);
        }
        if (put == 0) FailWrite(fileName, EIO);
        done += std::size_t(put);
    }
}

void CloseChecked(TFileHandle& file, const std::string& fileName) {
    const int fd = file.Fd;
    file.Fd = -1;
    if (::close(fd) != 0) FailWrite(fileName, errno);
}

// What a save is about to write: the file that gets the bytes and, when it exists and is no
// folder, a descriptor on it opened for writing.
struct TTarget {
    std::string Path;
    bool Exists = false;
    bool IsFolder = false;
    struct stat Info {};
    TFileHandle File;
};

// Looks at the target before anything is written. An existing target that cannot be opened
// for writing (read-only, a FIFO without a reader, a program that is running) is refused in
// either format; it is never replaced behind its back by a new file of the same name.
void OpenTarget(const std::string& fileName, TTarget& target) {
    target.Path = ReplacedPath(fileName);
    target.Exists = ::stat(target.Path.c_str(), &target.Info) == 0;
    target.IsFolder = target.Exists && S_ISDIR(target.Info.st_mode);
    if (!target.Exists || target.IsFolder) return;
    // Non-blocking, so that a FIFO without a reader fails at once instead of waiting for one;
    // the writes themselves block as usual.
    target.File.Fd = ::open(target.Path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (target.File.Fd < 0) throw EWriteError("Cannot open file " + fileName);
    const int flags = ::fcntl(target.File.Fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(target.File.Fd, F_SETFL, flags & ~O_NONBLOCK);
}

// Writes `bytes` over the existing target through its descriptor: a plain file is cut to
// length 0 first. Owner, permissions, other names and the kind of file all stay; a failure
// part-way leaves the file incomplete.
void WriteInPlace(TTarget& target, TBytes bytes, const std::string& fileName) {
    const bool plain = S_ISREG(target.Info.st_mode);
    if (plain && ::ftruncate(target.File.Fd, 0) != 0) FailWrite(fileName, errno);
    WriteAll(target.File.Fd, bytes, fileName);
    if (plain && ::fsync(target.File.Fd) != 0) FailWrite(fileName, errno);
    CloseChecked(target.File, fileName);
}

// The new file beside the target, taking the bytes as they are made. The kernel is asked to start
// writing each stretch of WritebackStep bytes to the disk as soon as it is complete, so that the
// final fsync finds little left to do: a large file then reaches the disk while the rest of it is
// still being made and copied.
class TFileSink final : public TByteSink {
public:
    TFileSink(int fd, const std::string& fileName) : Fd_(fd), FileName_(fileName) {}

    void Append(const unsigned char* bytes, std::size_t size) override {
        WriteAll(Fd_, TBytes{bytes, size}, FileName_);
        Size_ += size;
        if (Size_ - Started_ >= WritebackStep) {
            // Only a request; a failure of the writing itself is reported by fsync.
            (void)::sync_file_range(Fd_, off_t(Started_), off_t(Size_ - Started_), SYNC_FILE_RANGE_WRITE);
            Started_ = Size_;
        }
    }
    void Rewrite(std::size_t position, const unsigned char* bytes, std::size_t size) override {
        if (position > Size_ || size > Size_ - position) throw std::logic_error("a rewrite past the end of the file");
        std::size_t done = 0;
        while (done < size) {
            const ssize_t put = ::pwrite(Fd_, bytes + done, size - done, off_t(position + done));
            if (put < 0) {
                if (errno == EINTR) continue;
                FailWrite(FileName_, errno);
            }
            if (put == 0) FailWrite(FileName_, EIO);
            done += std::size_t(put);
        }
    }
    std::size_t Size() const override { return Size_; }

private:
    static constexpr std::size_t WritebackStep = std::size_t(8) << 20;
    int Fd_;
    const std::string& FileName_;
    std::size_t Size_ = 0;
    std::size_t Started_ = 0;
};

// The old file that a rename has replaced is given back to the file system when its last
// descriptor closes, and for a file of many megabytes that takes as long as writing it (freeing
// its cached pages and its blocks). A large one is closed on a thread of its own, so that the save
// does not wait for it; a small one at once.
void ReleaseReplacedFile(TFileHandle& old, const struct stat& info) {
    constexpr off_t LargeFile = off_t(4) << 20;
    if (old.Fd < 0) return;
    const int fd = old.Fd;
    old.Fd = -1;
    if (S_ISREG(info.st_mode) && info.st_size >= LargeFile) {
        try {
            std::thread([fd] { ::close(fd); }).detach();
            return;
        } catch (const std::system_error&) {
        }
    }
    ::close(fd);
}

// A new file beside the target, made to stand for it.
struct TReplacement {
    TFileHandle File;
    TTemporaryFile Temporary;
};

// Makes the new file beside the target. Returns false, having made nothing, when no file can be
// made in the target's folder (the reason in `createError`) or when the new file cannot be given
// the old one's owner, group and permission bits.
bool MakeReplacement(const TTarget& target, TReplacement& replacement, int& createError) {
    const std::string prefix =
        FolderOf(target.Path) + "/." + BaseNameOf(target.Path) + ".tmp-" + std::to_string(::getpid());

    TFileHandle& file = replacement.File;
    for (int attempt = 0; file.Fd < 0; ++attempt) {
        const std::string candidate = prefix + "-" + std::to_string(attempt);
        // The mode is that of any new file, narrowed by the process's umask.
        file.Fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (file.Fd >= 0) {
            replacement.Temporary.Path = candidate;
        } else if (errno != EEXIST || attempt >= 1000) {
            createError = errno;
            return false;
        }
    }

    if (target.Exists) {
        // The new file stands for the old one: same owner, group and permission bits (the owner
        // first, since a change of owner clears the set-id bits). A process that may not give
        // them writes in place instead.
        const struct stat& old = target.Info;
        struct stat made {};
        if (::fstat(file.Fd, &made) == 0 && (made.st_uid != old.st_uid || made.st_gid != old.st_gid))
            (void)::fchown(file.Fd, old.st_uid, old.st_gid);
        (void)::fchmod(file.Fd, old.st_mode & 07777);
        if (::fstat(file.Fd, &made) != 0 || made.st_uid != old.st_uid || made.st_gid != old.st_gid ||
            (made.st_mode & 07777) != (old.st_mode & 07777))
            return false;
    }
    return true;
}

// Makes sure the new file's bytes reached the disk and then renames it over the target in one
// step, so that a reader sees either the old file or the whole new one, and a failure at any
// point leaves the old file as it was. Failures raise EWriteError naming `fileName`.
void CompleteReplacement(TTarget& target, TReplacement& replacement, const std::string& fileName) {
    if (::fsync(replacement.File.Fd) != 0) FailWrite(fileName, errno);
    CloseChecked(replacement.File, fileName);
    if (::rename(replacement.Temporary.Path.c_str(), target.Path.c_str()) != 0) FailWrite(fileName, errno);
    replacement.Temporary.Keep = true;
    ReleaseReplacedFile(target.File, target.Info);
}

// Writes what `make` hands over to the target opened by OpenTarget: to a new file beside it
// while it is made, or, where the target can only be written in place, into memory first and
// then over the target (so that a failure of `make` leaves it as it was). Returns false (the
// reason in `createError`), with `make` not run, only when the target does not exist and cannot
// be created.
bool StoreMade(TTarget& target, const std::function<void(TByteSink&)>& make, const std::string& fileName,
               int& createError) {
    // Renaming a new file over the target would turn a FIFO or a device into a plain file and
    // split a file that has several names; those are written in place.
    const bool replaceable = !target.Exists || (S_ISREG(target.Info.st_mode) && target.Info.st_nlink == 1);
    if (replaceable) {
        TReplacement replacement;
        if (MakeReplacement(target, replacement, createError)) {
            TFileSink sink(replacement.File.Fd, fileName);
            make(sink);
            CompleteReplacement(target, replacement, fileName);
            return true;
        }
    }
    if (!target.Exists) return false;
    // The target may be written but not replaced: its folder takes no new file (it is not
    // writable, say), or the new file could not be given the old one's owner and permissions.
    // Writing the file in place is then the only way to do what was asked; the price is that a
    // failure part-way leaves it incomplete instead of as it was.
    TMemorySink bytes;
    make(bytes);
    WriteInPlace(target, TBytes{bytes.Bytes.data(), bytes.Bytes.size()}, fileName);
    return true;
}

// Writes `bytes` to the target opened by OpenTarget. Returns false (the reason in
// `createError`) only when the target does not exist and cannot be created.
bool StoreBytes(TTarget& target, TBytes bytes, const std::string& fileName, int& createError) {
    const bool replaceable = !target.Exists || (S_ISREG(target.Info.st_mode) && target.Info.st_nlink == 1);
    if (replaceable) {
        TReplacement replacement;
        if (MakeReplacement(target, replacement, createError)) {
            TFileSink sink(replacement.File.Fd, fileName);
            constexpr std::size_t Piece = std::size_t(1) << 20;
            for (std::size_t done = 0; done < bytes.Size; done += Piece)
                sink.Append(bytes.Data + done, std::min(Piece, bytes.Size - done));
            CompleteReplacement(target, replacement, fileName);
            return true;
        }
    }
    if (!target.Exists) return false;
    WriteInPlace(target, bytes, fileName);
    return true;
}

}  // namespace

struct TFileTarget::TState : TTarget {
    std::string FileName;  // as the caller named it, for the messages
};

TFileTarget::TFileTarget(const std::string& fileName) : State_(new TState) {
    State_->FileName = fileName;
    OpenTarget(fileName, *State_);
}

TFileTarget::~TFileTarget() = default;

bool TFileTarget::IsFolder() const { return State_->IsFolder; }

bool TFileTarget::Store(const std::vector<unsigned char>& bytes, int& createError) {
    return StoreBytes(*State_, TBytes{bytes.data(), bytes.size()}, State_->FileName, createError);
}

bool TFileTarget::Store(const unsigned char* bytes, std::size_t size, int& createError) {
    return StoreBytes(*State_, TBytes{bytes, size}, State_->FileName, createError);
}

bool TFileTarget::Store(const std::function<void(TByteSink&)>& make, int& createError) {
    return StoreMade(*State_, make, State_->FileName, createError);
}

void WriteFileBytes(const std::string& fileName, const std::vector<unsigned char>& bytes) {
    TFileTarget target(fileName);
    int createError = EISDIR;
    if (target.IsFolder() || !target.Store(bytes, createError))
        throw EWriteError("Cannot create file " + fileName + ": " + SystemText(createError));
}

}  // namespace morvik
