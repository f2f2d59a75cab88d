#include "output/ImageWriters.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <omp.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>

#include <jerror.h>

#include "core/JpegGuard.h"
#include "planes/UniversalBmp.h"

namespace morvik {

namespace {

constexpr std::uint32_t BmpHeaderBytes = 14 + 40;  // BITMAPFILEHEADER + BITMAPINFOHEADER

void Put16(unsigned char* at, std::uint16_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

void Put32(unsigned char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

void CheckBitmap(const TBitmap24& bitmap) {
    if (bitmap.Width < 0 || bitmap.Height < 0 || std::int64_t(bitmap.Stride) < std::int64_t(bitmap.Width) * 3 ||
        bitmap.Bytes.size() < std::size_t(bitmap.Stride) * std::size_t(bitmap.Height))
        throw std::invalid_argument("24-bit picture with inconsistent geometry");
}

// A libjpeg destination that collects the stream in a malloc'ed buffer. It grows with
// realloc and reports failure through libjpeg's own error path, so no C++ exception ever
// crosses libjpeg's frames. The owner frees the buffer.
struct TMemoryDestination {
    jpeg_destination_mgr Base;  // first member: libjpeg hands back a pointer to it
    unsigned char* Buffer = nullptr;
    std::size_t Capacity = 0;
    std::size_t Used = 0;

    static TMemoryDestination* Of(j_compress_ptr info) { return reinterpret_cast<TMemoryDestination*>(info->dest); }

    static void Start(j_compress_ptr info) {
        TMemoryDestination* self = Of(info);
        if (self->Buffer == nullptr) {
            self->Capacity = 1 << 16;
            self->Buffer = static_cast<unsigned char*>(std::malloc(self->Capacity));
            if (self->Buffer == nullptr) ERREXIT1(info, JERR_OUT_OF_MEMORY, 1);
        }
        self->Base.next_output_byte = self->Buffer;
        self->Base.free_in_buffer = self->Capacity;
    }

    static boolean Grow(j_compress_ptr info) {  // called when the whole buffer is full
        TMemoryDestination* self = Of(info);
        const std::size_t larger = self->Capacity * 2;
        auto* bigger = static_cast<unsigned char*>(std::realloc(self->Buffer, larger));
        if (bigger == nullptr) ERREXIT1(info, JERR_OUT_OF_MEMORY, 2);
        self->Buffer = bigger;
        self->Base.next_output_byte = bigger + self->Capacity;
        self->Base.free_in_buffer = larger - self->Capacity;
        self->Capacity = larger;
        return TRUE;
    }

    static void Finish(j_compress_ptr info) {
        TMemoryDestination* self = Of(info);
        self->Used = self->Capacity - self->Base.free_in_buffer;
    }

    void Install(j_compress_ptr info) {
        Base.init_destination = &Start;
        Base.empty_output_buffer = &Grow;
        Base.term_destination = &Finish;
        info->dest = &Base;
    }
};

// A libjpeg compressor that is destroyed, with its output buffer, on every way out.
struct TCompressor {
    jpeg_compress_struct Info{};
    TJpegErrorManager Errors;
    TMemoryDestination Destination;
    bool Created = false;

    ~TCompressor() {
        if (Created) jpeg_destroy_compress(&Info);
        std::free(Destination.Buffer);
    }
};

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

void WriteAll(int fd, const std::vector<unsigned char>& bytes, const std::string& fileName) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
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
void WriteInPlace(TTarget& target, const std::vector<unsigned char>& bytes, const std::string& fileName) {
    const bool plain = S_ISREG(target.Info.st_mode);
    if (plain && ::ftruncate(target.File.Fd, 0) != 0) FailWrite(fileName, errno);
    WriteAll(target.File.Fd, bytes, fileName);
    if (plain && ::fsync(target.File.Fd) != 0) FailWrite(fileName, errno);
    CloseChecked(target.File, fileName);
}

// Writes `bytes` to a new file beside the target, makes sure they reached the disk and then
// renames the new file over the target in one step, so that a reader sees either the old
// file or the whole new one, and a failure at any point leaves the old file as it was.
// Returns false, having written nothing, when no file can be made in the target's folder
// (the reason in `createError`) or when the new file cannot be given the old one's owner,
// group and permission bits; every later failure raises EWriteError naming `fileName`.
bool ReplaceFile(const TTarget& target, const std::vector<unsigned char>& bytes, const std::string& fileName,
                 int& createError) {
    const std::string prefix =
        FolderOf(target.Path) + "/." + BaseNameOf(target.Path) + ".tmp-" + std::to_string(::getpid());

    TFileHandle file;
    TTemporaryFile temporary;
    for (int attempt = 0; file.Fd < 0; ++attempt) {
        const std::string candidate = prefix + "-" + std::to_string(attempt);
        // The mode is that of any new file, narrowed by the process's umask.
        file.Fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (file.Fd >= 0) {
            temporary.Path = candidate;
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

    WriteAll(file.Fd, bytes, fileName);
    if (::fsync(file.Fd) != 0) FailWrite(fileName, errno);
    CloseChecked(file, fileName);
    if (::rename(temporary.Path.c_str(), target.Path.c_str()) != 0) FailWrite(fileName, errno);
    temporary.Keep = true;
    return true;
}

// Writes `bytes` to the target opened by OpenTarget. Returns false (the reason in
// `createError`) only when the target does not exist and cannot be created.
bool StoreBytes(TTarget& target, const std::vector<unsigned char>& bytes, const std::string& fileName,
                int& createError) {
    // Renaming a new file over the target would turn a FIFO or a device into a plain file and
    // split a file that has several names; those are written in place.
    const bool replaceable = !target.Exists || (S_ISREG(target.Info.st_mode) && target.Info.st_nlink == 1);
    if (replaceable && ReplaceFile(target, bytes, fileName, createError)) return true;
    if (!target.Exists) return false;
    // The target may be written but not replaced: its folder takes no new file (it is not
    // writable, say), or the new file could not be given the old one's owner and permissions.
    // Writing the file in place is then the only way to do what was asked; the price is that a
    // failure part-way leaves it incomplete instead of as it was.
    WriteInPlace(target, bytes, fileName);
    return true;
}

}  // namespace

bool HasBmpEnding(const std::string& name) {
    const std::size_t n = name.size();
    const std::string ending = n < 4 ? name : name.substr(n - 4);
    return ending == ".bmp";
}

std::vector<unsigned char> EncodeBmp(const TBitmap24& bitmap) {
    CheckBitmap(bitmap);
    const std::size_t width = std::size_t(bitmap.Width);
    const std::size_t height = std::size_t(bitmap.Height);
    const std::size_t rowBytes = (width * 3 + 3) / 4 * 4;
    const std::size_t imageBytes = rowBytes * height;
    if (imageBytes > std::size_t(MaxPlaneBytes) - BmpHeaderBytes)
        throw EPlaneTooLarge("picture too large for a BMP file");
    const std::uint32_t fileBytes = std::uint32_t(BmpHeaderBytes + imageBytes);

    std::vector<unsigned char> out(fileBytes, 0);
    unsigned char* h = out.data();
    h[0] = 'B';
    h[1] = 'M';
    Put32(h + 2, fileBytes);
    Put32(h + 6, 0);                      // reserved
    Put32(h + 10, BmpHeaderBytes);        // offset of the pixel rows
    Put32(h + 14, 40);                    // size of BITMAPINFOHEADER
    Put32(h + 18, std::uint32_t(width));
    Put32(h + 22, std::uint32_t(height));  // positive: rows are stored bottom-up
    Put16(h + 26, 1);                     // planes
    Put16(h + 28, 24);                    // bits per pixel
    Put32(h + 30, 0);                     // BI_RGB, uncompressed
    Put32(h + 34, std::uint32_t(imageBytes));
    // Resolution and palette fields stay 0.

    for (std::size_t y = 0; y < height; ++y) {
        unsigned char* row = h + BmpHeaderBytes + (height - 1 - y) * rowBytes;
        std::memcpy(row, bitmap.ScanLine(int(y)), width * 3);  // the padding stays 0
    }
    return out;
}

namespace {

// Restart markers cut the JPEG into bands of whole MCU rows (16 pixel rows: libjpeg's defaults
// sample colour 2 x 2) that are coded independently of each other, so that the bands can be
// encoded by threads of their own. The band height depends on the picture's width alone (a
// restart interval is at most 65535 MCUs), so the file is the same whatever the thread count.
constexpr int PixelsPerMcu = 16;  // across and down
constexpr int MostMcuRowsPerBand = 16;

int McusPerRow(int width) { return (width + PixelsPerMcu - 1) / PixelsPerMcu; }

int McuRowsPerBand(int width) { return std::clamp(65535 / McusPerRow(width), 1, MostMcuRowsPerBand); }

// Encodes rows [firstRow, firstRow + rows) of the bitmap as a JPEG picture of its own, with a
// restart marker every `restartInterval` MCUs (0: none). The stream is in encoder.Destination.
void EncodeRows(const TBitmap24& bitmap, int quality, int firstRow, int rows, unsigned restartInterval,
                TCompressor& encoder) {
    encoder.Info.err = encoder.Errors.Install();
    std::vector<unsigned char> rgbRow(std::size_t(bitmap.Width) * 3);
    unsigned char* const row = rgbRow.data();
    const int width = bitmap.Width;
    encoder.Created = true;  // jpeg_destroy_compress copes with a half-created object
    const bool encoded = JpegGuarded(encoder.Errors, [&] {
        jpeg_create_compress(&encoder.Info);
        encoder.Destination.Install(&encoder.Info);
        encoder.Info.image_width = JDIMENSION(bitmap.Width);
        encoder.Info.image_height = JDIMENSION(rows);
        encoder.Info.input_components = 3;
        encoder.Info.in_color_space = JCS_RGB;
        jpeg_set_defaults(&encoder.Info);
        jpeg_set_quality(&encoder.Info, quality, TRUE);  // TRUE: baseline quantisation tables
        encoder.Info.dct_method = JDCT_FLOAT;
        encoder.Info.restart_interval = restartInterval;
        jpeg_start_compress(&encoder.Info, TRUE);
        while (encoder.Info.next_scanline < encoder.Info.image_height) {
            const unsigned char* bgr = bitmap.ScanLine(firstRow + int(encoder.Info.next_scanline));
            for (int x = 0; x < width; ++x) {
                row[3 * x + 0] = bgr[3 * x + 2];
                row[3 * x + 1] = bgr[3 * x + 1];
                row[3 * x + 2] = bgr[3 * x + 0];
            }
            JSAMPROW rows[1] = {row};
            jpeg_write_scanlines(&encoder.Info, rows, 1);
        }
        jpeg_finish_compress(&encoder.Info);
    });
    if (!encoded) throw EWriteError("JPEG encoder: " + encoder.Errors.Text());
}

// Where a stream that libjpeg wrote puts its frame header and its scan.
struct TStreamLayout {
    std::size_t Frame = 0;      // the SOF0 marker
    std::size_t Scan = 0;       // the SOS marker
    std::size_t Data = 0;       // the first byte of entropy-coded data
    std::size_t DataEnd = 0;    // the EOI marker
};

TStreamLayout LayoutOf(const unsigned char* stream, std::size_t size) {
    TStreamLayout layout;
    std::size_t at = 2;  // after SOI
    while (at + 4 <= size && stream[at] == 0xFF) {
        const unsigned char marker = stream[at + 1];
        const std::size_t length = std::size_t(stream[at + 2]) << 8 | stream[at + 3];
        if (marker == 0xC0) layout.Frame = at;
        if (marker == 0xDA) {
            layout.Scan = at;
            layout.Data = at + 2 + length;
            break;
        }
        at += 2 + length;
    }
    if (layout.Frame == 0 || layout.Scan == 0 || size < 2 || layout.Data > size - 2)
        throw EWriteError("JPEG encoder: unexpected stream layout");
    layout.DataEnd = size - 2;
    return layout;
}

void Append(std::vector<unsigned char>& out, const unsigned char* from, std::size_t count) {
    out.insert(out.end(), from, from + count);
}

}  // namespace

std::vector<unsigned char> EncodeJpeg(const TBitmap24& bitmap, int quality) {
    CheckBitmap(bitmap);
    if (bitmap.Empty()) throw EWriteError("A picture without pixels cannot be written as JPEG");
    const int mcuRows = McuRowsPerBand(bitmap.Width);
    const int bandRows = mcuRows * PixelsPerMcu;
    const int bands = (bitmap.Height + bandRows - 1) / bandRows;
    const unsigned restartInterval = unsigned(mcuRows * McusPerRow(bitmap.Width));
    if (bands == 1 || omp_get_max_threads() == 1) {
        TCompressor encoder;
        EncodeRows(bitmap, quality, 0, bitmap.Height, restartInterval, encoder);
        const unsigned char* stream = encoder.Destination.Buffer;
        return std::vector<unsigned char>(stream, stream + encoder.Destination.Used);
    }

    // Each band on a thread of its own, as a picture of its own; then the first band's headers
    // with the whole height and the restart interval, and the bands' coded data one after the
    // other, each ended by its restart marker. These are the bytes libjpeg writes for the whole
    // picture with that restart interval: every band starts its DC predictions afresh and ends
    // padded to a whole byte, as at a restart marker, and with the same tables (the standard
    // Huffman tables and the quality's quantisation tables) each band's data is the same.
    std::vector<std::unique_ptr<TCompressor>> encoders(static_cast<std::size_t>(bands));
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(bands));
#pragma omp parallel for schedule(dynamic, 1)
    for (int b = 0; b < bands; ++b) {
        try {
            encoders[std::size_t(b)] = std::make_unique<TCompressor>();
            const int first = b * bandRows;
            EncodeRows(bitmap, quality, first, std::min(bandRows, bitmap.Height - first), 0, *encoders[std::size_t(b)]);
        } catch (...) {
            errors[std::size_t(b)] = std::current_exception();
        }
    }
    for (const std::exception_ptr& error : errors)
        if (error) std::rethrow_exception(error);

    std::vector<TStreamLayout> layouts(static_cast<std::size_t>(bands));
    std::size_t total = 0;
    for (int b = 0; b < bands; ++b) {
        const TMemoryDestination& d = encoders[std::size_t(b)]->Destination;
        layouts[std::size_t(b)] = LayoutOf(d.Buffer, d.Used);
        total += d.Used;
    }
    std::vector<unsigned char> out;
    out.reserve(total + 6 + 2 * std::size_t(bands));
    const unsigned char* first = encoders[0]->Destination.Buffer;
    const TStreamLayout& head = layouts[0];
    Append(out, first, head.Scan);
    const std::size_t height = head.Frame + 5;  // SOF0: marker, length, precision, then the height
    out[height] = static_cast<unsigned char>(bitmap.Height >> 8);
    out[height + 1] = static_cast<unsigned char>(bitmap.Height);
    const unsigned char restart[6] = {0xFF, 0xDD, 0x00, 0x04, static_cast<unsigned char>(restartInterval >> 8),
                                      static_cast<unsigned char>(restartInterval)};
    Append(out, restart, sizeof restart);
    Append(out, first + head.Scan, head.Data - head.Scan);
    for (int b = 0; b < bands; ++b) {
        const unsigned char* stream = encoders[std::size_t(b)]->Destination.Buffer;
        const TStreamLayout& layout = layouts[std::size_t(b)];
        Append(out, stream + layout.Data, layout.DataEnd - layout.Data);
        if (b + 1 < bands) {
            const unsigned char marker[2] = {0xFF, static_cast<unsigned char>(0xD0 + b % 8)};
            Append(out, marker, 2);
        }
    }
    const unsigned char end[2] = {0xFF, 0xD9};
    Append(out, end, 2);
    return out;
}

void WriteFileBytes(const std::string& fileName, const std::vector<unsigned char>& bytes) {
    TTarget target;
    OpenTarget(fileName, target);
    int createError = EISDIR;
    if (target.IsFolder || !StoreBytes(target, bytes, fileName, createError))
        throw EWriteError("Cannot create file " + fileName + ": " + SystemText(createError));
}

bool SavePicture(const TBitmap24& bitmap, const std::string& fileName) {
    if (HasBmpEnding(fileName)) {
        WriteFileBytes(fileName, EncodeBmp(bitmap));
        return true;
    }

    TTarget target;
    OpenTarget(fileName, target);
    // A directory of that name is no file that could be created: skipped, as is a missing
    // file whose folder does not let one be made.
    if (target.IsFolder) return false;
    std::vector<unsigned char> stream;
    try {
        stream = EncodeJpeg(bitmap, 98);
    } catch (const EWriteError& e) {
        throw EWriteError("Cannot write file " + fileName + ": " + e.what());
    }
    int createError = 0;
    return StoreBytes(target, stream, fileName, createError);
}

}  // namespace morvik
