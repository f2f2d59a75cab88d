#include "hdr/JpegDecoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include <jerror.h>

#include "core/HugePageAllocator.h"
#include "core/JpegGuard.h"
#include "hdr/ExposureFile.h"

namespace morvik {

namespace {

[[noreturn]] void Fail(const std::string& name, const std::string& what) {
    throw EJpegError("Cannot decode JPEG file \"" + name + "\": " + what);
}

// Reads `count` bytes of the file at offset `from` into `to`: the number read, fewer where the file
// ends first, and `error` set where reading failed.
std::size_t ReadAt(int fd, unsigned char* to, std::size_t from, std::size_t count, int& error) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, to + done, count - done, off_t(from + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (got == 0) break;
        done += std::size_t(got);
    }
    return done;
}

constexpr std::size_t ReadPiece = std::size_t(1) << 19;

// A file's bytes, on whole huge pages once the file takes at least one (the huge-page advice on
// the pages inside a buffer of the file's own length left its ends on small pages): read in
// pieces by several threads, small pages took a fault for every 4 KiB, and their release took
// as long again. The headers of three 3.6 MB sample exposures read and released, medians, on 2
// pinned threads: read 2.3 to 2.6 ms, released 0.6 ms with the ends on small pages; read 0.9 to
// 1.1 ms, released 0.15 ms on whole huge pages (each file then takes up to 2 MiB more).
using TFileBytes = std::vector<unsigned char, THugePageAllocator<unsigned char>>;

// The whole file in memory. A file larger than the biggest picture buffer the data model
// allows cannot hold a picture this program could keep, so it is refused before reading.
TFileBytes ReadWholeFile(const std::string& name) {
    std::int64_t length = 0;
    const TFileHandle file = OpenExposure(name, length);
    if (length == 0) Fail(name, "the file is empty");
    if (length > MaxPlaneBytes) Fail(name, "the file is larger than 2 GiB");

    TFileBytes bytes(static_cast<std::size_t>(length));  // filled by the reading
    // The file is read in pieces by several threads at once: one after another, the copying and
    // the faulting in of the buffer's pages kept the load's other threads waiting (the headers of
    // three 3.6 MB sample exposures on 15 threads: 3.7 to 5.1 ms read whole, 2.3 to 2.4 ms in
    // pieces). The pieces are joined as a reading from the start would have stopped: at the first
    // error, or where the file ended first.
    const std::size_t pieces = (bytes.size() + ReadPiece - 1) / ReadPiece;
    std::vector<std::size_t> got(pieces, 0);
    std::vector<int> errors(pieces, 0);
#pragma omp parallel for schedule(dynamic, 1) if (pieces > 1)
    for (std::size_t p = 0; p < pieces; ++p) {
        const std::size_t from = p * ReadPiece, count = std::min(ReadPiece, bytes.size() - from);
        got[p] = ReadAt(file.Fd, bytes.data() + from, from, count, errors[p]);
    }
    std::size_t done = 0;
    for (std::size_t p = 0; p < pieces; ++p) {
        if (errors[p] != 0) throw EJpegError("Cannot read file \"" + name + "\": " + SystemText(errors[p]));
        done += got[p];
        // A piece that came short: the file shrank while being read; what is there is decoded.
        if (got[p] < std::min(ReadPiece, bytes.size() - p * ReadPiece)) break;
    }
    bytes.resize(done);
    if (bytes.empty()) Fail(name, "the file is empty");
    return bytes;
}

// A libjpeg decompressor that is destroyed on every way out, exceptions included.
struct TDecompressor {
    jpeg_decompress_struct Info{};
    TJpegErrorManager Errors;
    bool Created = false;

    ~TDecompressor() {
        if (Created) jpeg_destroy_decompress(&Info);
    }
};

// What is wrong, after libjpeg raised an error or a warning about damaged data.
std::string Problem(const TJpegErrorManager& errors) {
    if (errors.Damaged) return "the JPEG data is damaged or incomplete (" + errors.Text() + ")";
    return errors.Text();
}

const char* ColourSpaceName(J_COLOR_SPACE space) {
    switch (space) {
    case JCS_CMYK: return "CMYK";
    case JCS_YCCK: return "YCCK";
    default: return nullptr;
    }
}

// One picture on its way through the decoder: the file's bytes (when the session read them),
// the decompressor and what its header declared. The decompressor points into the bytes and
// into its own error manager, so a session stays where it was made.
struct TDecodeSession {
    std::string Name;
    TFileBytes Bytes;
    TDecompressor Decoder;
    TJpegInfo Declared;  // 0 x 0 for a picture with no pixels
    bool EmptyPicture = false;
    bool SingleScan = false;  // the entropy-coded data is one scan over all components
    std::int64_t OutWidth = 0, OutHeight = 0;
};

// Reads the header of `data` (which must outlive the session).
void ReadHeader(TDecodeSession& s, const unsigned char* data, std::size_t size) {
    if (size == 0) Fail(s.Name, "the file is empty");
    TDecompressor& decoder = s.Decoder;
    decoder.Info.err = decoder.Errors.Install();
    decoder.Created = true;  // jpeg_destroy_decompress copes with a half-created object
    const bool headerRead = JpegGuarded(decoder.Errors, [&] {
        jpeg_create_decompress(&decoder.Info);
        jpeg_mem_src(&decoder.Info, data, static_cast<unsigned long>(size));
        jpeg_read_header(&decoder.Info, TRUE);
        s.SingleScan = !jpeg_has_multiple_scans(&decoder.Info);
    });
    if (!headerRead) {
        // libjpeg refuses a frame of zero rows or columns; that is a picture with no pixels.
        if (decoder.Errors.Code != JERR_EMPTY_IMAGE) Fail(s.Name, Problem(decoder.Errors));
        s.EmptyPicture = true;
    }
    s.Declared.Width = s.EmptyPicture ? 0 : int(decoder.Info.image_width);
    s.Declared.Height = s.EmptyPicture ? 0 : int(decoder.Info.image_height);
}

// The checks between the header and the picture: colour space and output size.
void CheckDecodable(TDecodeSession& s) {
    TDecompressor& decoder = s.Decoder;
    const J_COLOR_SPACE space = decoder.Info.jpeg_color_space;
    if (space != JCS_GRAYSCALE && space != JCS_YCbCr && space != JCS_RGB) {
        const char* spaceName = ColourSpaceName(space);
        if (spaceName != nullptr) Fail(s.Name, std::string(spaceName) + " colour cannot be converted to RGB");
        Fail(s.Name, "colour of " + std::to_string(decoder.Info.num_components) +
                         " components cannot be converted to RGB");
    }
    decoder.Info.out_color_space = JCS_RGB;
    decoder.Info.scale_num = 1;
    decoder.Info.scale_denom = 1;
    decoder.Info.dct_method = JDCT_ISLOW;

    if (!JpegGuarded(decoder.Errors, [&] { jpeg_calc_output_dimensions(&decoder.Info); }))
        Fail(s.Name, Problem(decoder.Errors));
    s.OutWidth = decoder.Info.output_width;
    s.OutHeight = decoder.Info.output_height;
    if (CompactPlaneBytes(s.OutWidth, s.OutHeight, 3, 1) < 0) {
        Fail(s.Name, "its size of " + std::to_string(s.OutWidth) + " x " + std::to_string(s.OutHeight) +
                         " pixels is larger than the 2 GiB a picture may take");
    }
}

// Decodes the picture straight into the rows of `picture` (compact, of the output size),
// reporting each batch of complete rows to `rowsDone` when given.
void DecodeRows(TDecodeSession& s, TUniversalBmpBase<unsigned char>& picture,
                const std::function<void(std::int32_t)>* rowsDone) {
    TDecompressor& decoder = s.Decoder;
    const std::int64_t outWidth = s.OutWidth, outHeight = s.OutHeight;
    if (picture.Width != outWidth || picture.Height != outHeight || picture.Channels != 3 || !picture.IsCompact())
        throw std::logic_error("a picture of the declared size is needed to decode into");
    bool started = false;
    bool complete = false;
    const bool decoded = JpegGuarded(decoder.Errors, [&] {
        jpeg_start_decompress(&decoder.Info);
        started = true;
        if (decoder.Info.output_components != 3 || decoder.Info.output_width != JDIMENSION(outWidth) ||
            decoder.Info.output_height != JDIMENSION(outHeight))
            return;
        constexpr int batch = 16;
        JSAMPROW rows[batch];
        while (decoder.Info.output_scanline < decoder.Info.output_height) {
            const JDIMENSION first = decoder.Info.output_scanline;
            int count = int(decoder.Info.output_height - first);
            if (count > batch) count = batch;
            for (int i = 0; i < count; ++i) rows[i] = picture.Row(std::int32_t(first + JDIMENSION(i)));
            if (jpeg_read_scanlines(&decoder.Info, rows, JDIMENSION(count)) == 0) return;  // cannot progress
            if (rowsDone != nullptr) (*rowsDone)(std::int32_t(decoder.Info.output_scanline));
        }
        jpeg_finish_decompress(&decoder.Info);
        complete = true;
    });
    if (!decoded) Fail(s.Name, Problem(decoder.Errors));
    if (!started || !complete) Fail(s.Name, "the decoder did not deliver 3-channel rows of the declared size");
}

// Decodes the picture into a new plane; `rgb` changes only when the whole picture has been
// decoded.
void DecodePicture(TDecodeSession& s, TUniversalBmpBase<unsigned char>& rgb) {
    TUniversalBmpBase<unsigned char> picture;
    picture.Allocate(std::int32_t(s.OutWidth), std::int32_t(s.OutHeight), 3, 0, 0);
    DecodeRows(s, picture, nullptr);
    rgb.TakeOver(picture);
}

// Decodes `data` into `rgb`; an empty picture gives an empty `rgb`. `rgb` changes only when the
// whole picture has been decoded (or is empty).
void Decode(const unsigned char* data, std::size_t size, const std::string& name, TUniversalBmpBase<unsigned char>& rgb) {
    TDecodeSession session;
    session.Name = name;
    ReadHeader(session, data, size);
    if (session.EmptyPicture) {
        TUniversalBmpBase<unsigned char> none;
        rgb.TakeOver(none);  // frees an old picture; leaves rgb empty and owning nothing
        return;
    }
    CheckDecodable(session);
    DecodePicture(session, rgb);
}

}  // namespace

bool ReadJpegInfo(const std::string& fileName, TJpegInfo& info) {
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> stream;
    try {
        std::int64_t length = 0;
        TFileHandle file = OpenExposure(fileName, length);
        stream.reset(::fdopen(file.Fd, "rb"));
        if (!stream) return false;
        file.Release();  // closed with the stream
    } catch (const EJpegError&) {
        return false;
    }
    // libjpeg reads from the stream only as far as the header reaches.
    struct TReader {
        jpeg_decompress_struct Info{};
        TJpegErrorManager Errors;
        ~TReader() { jpeg_destroy_decompress(&Info); }
    } reader;
    reader.Info.err = reader.Errors.Install();
    std::FILE* const from = stream.get();
    int width = 0, height = 0;
    const bool read = JpegGuarded(reader.Errors, [&] {
        jpeg_create_decompress(&reader.Info);
        jpeg_stdio_src(&reader.Info, from);
        jpeg_read_header(&reader.Info, TRUE);
        width = int(reader.Info.image_width);
        height = int(reader.Info.image_height);
    });
    if (!read) return false;
    info.Width = width;
    info.Height = height;
    return true;
}

void DecodeJpegMemory(const unsigned char* data, std::size_t size, const std::string& sourceName,
                      TUniversalBmpBase<unsigned char>& rgb) {
    Decode(data, size, sourceName, rgb);
}

namespace {

// Decodes rows [firstRow, endRow) of `data` with a session of its own (see DecodeBand).
bool DecodeBandRows(const unsigned char* data, std::size_t size, TUniversalBmpBase<unsigned char>& picture,
                    std::int32_t firstRow, std::int32_t endRow, const std::function<bool(std::int32_t)>& rowsDone) {
    TDecodeSession s;
    try {
        ReadHeader(s, data, size);
        if (s.EmptyPicture) return false;
        CheckDecodable(s);
    } catch (const EJpegError&) {
        return false;
    }
    if (picture.Width != s.OutWidth || picture.Height != s.OutHeight || picture.Channels != 3 ||
        !picture.IsCompact() || firstRow < 0 || endRow > picture.Height || firstRow >= endRow)
        throw std::logic_error("a band of a picture of the declared size is needed to decode into");
    jpeg_decompress_struct& info = s.Decoder.Info;
    bool complete = false;
    const bool decoded = JpegGuarded(s.Decoder.Errors, [&] {
        jpeg_start_decompress(&info);
        if (info.output_components != 3 || info.output_width != JDIMENSION(s.OutWidth) ||
            info.output_height != JDIMENSION(s.OutHeight))
            return;
        if (firstRow > 0 && jpeg_skip_scanlines(&info, JDIMENSION(firstRow)) != JDIMENSION(firstRow)) return;
        constexpr int batch = 16;
        JSAMPROW rows[batch];
        while (info.output_scanline < JDIMENSION(endRow)) {
            const JDIMENSION first = info.output_scanline;
            int count = int(JDIMENSION(endRow) - first);
            if (count > batch) count = batch;
            for (int i = 0; i < count; ++i) rows[i] = picture.Row(std::int32_t(first + JDIMENSION(i)));
            if (jpeg_read_scanlines(&info, rows, JDIMENSION(count)) == 0) return;  // cannot progress
            if (!rowsDone(std::int32_t(info.output_scanline))) return;
        }
        if (endRow == picture.Height) {
            // The last band reads on to the end of the file, as a decoding from the top does:
            // what follows the picture's data can still be an error or damaged.
            jpeg_finish_decompress(&info);
        } else {
            jpeg_abort_decompress(&info);  // the rows below the band are not wanted
        }
        complete = true;
    });
    return decoded && complete;
}

}  // namespace

struct TJpegFileReader::TState : TDecodeSession {};

TJpegFileReader::TJpegFileReader(const std::string& fileName) : State_(new TState) {
    State_->Name = fileName;
    State_->Bytes = ReadWholeFile(fileName);
    ReadHeader(*State_, State_->Bytes.data(), State_->Bytes.size());
}

TJpegFileReader::~TJpegFileReader() = default;

const TJpegInfo& TJpegFileReader::Declared() const { return State_->Declared; }

void TJpegFileReader::CheckDecodable() {
    if (State_->EmptyPicture) Fail(State_->Name, "the picture has no pixels");
    morvik::CheckDecodable(*State_);
}

void TJpegFileReader::Decode(TUniversalBmpBase<unsigned char>& rgb) { DecodePicture(*State_, rgb); }

bool TJpegFileReader::DecodesInBands() const {
    return !State_->EmptyPicture && State_->SingleScan;
}

bool TJpegFileReader::DecodeBand(TUniversalBmpBase<unsigned char>& picture, std::int32_t firstRow, std::int32_t endRow,
                                 const std::function<bool(std::int32_t)>& rowsDone) const {
    return DecodeBandRows(State_->Bytes.data(), State_->Bytes.size(), picture, firstRow, endRow, rowsDone);
}

struct TJpegFileReader::TRowStream::TSession : TDecodeSession {};

TJpegFileReader::TRowStream::TRowStream(const TJpegFileReader& reader, std::int32_t firstRow, std::int32_t endRow)
    : Session_(new TSession), First_(firstRow), End_(endRow), Next_(firstRow) {
    const TDecodeSession& source = *reader.State_;
    Session_->Name = source.Name;
    try {
        ReadHeader(*Session_, source.Bytes.data(), source.Bytes.size());
        if (Session_->EmptyPicture) Broken_ = true;
        if (!Broken_) morvik::CheckDecodable(*Session_);
    } catch (const EJpegError&) {
        Broken_ = true;
    }
    if (!Broken_ && (firstRow < 0 || endRow > Session_->OutHeight || firstRow >= endRow))
        throw std::logic_error("a band of the picture's rows is needed to decode");
}

TJpegFileReader::TRowStream::~TRowStream() = default;

bool TJpegFileReader::TRowStream::Read(unsigned char* const* rows, std::int32_t count) {
    if (Broken_ || count < 0 || Next_ + count > End_) return false;
    TDecodeSession& s = *Session_;
    jpeg_decompress_struct& info = s.Decoder.Info;
    const std::int32_t first = First_, end = End_, height = std::int32_t(s.OutHeight);
    const JDIMENSION width = JDIMENSION(s.OutWidth);
    bool started = Started_, ok = false;
    std::int32_t next = Next_;
    const bool decoded = JpegGuarded(s.Decoder.Errors, [&] {
        if (!started) {
            jpeg_start_decompress(&info);
            started = true;
            if (info.output_components != 3 || info.output_width != width || info.output_height != JDIMENSION(height))
                return;
            if (first > 0 && jpeg_skip_scanlines(&info, JDIMENSION(first)) != JDIMENSION(first)) return;
        }
        std::int32_t done = 0;
        while (done < count) {
            JSAMPROW batch[16];
            const std::int32_t n = std::min<std::int32_t>(16, count - done);
            for (std::int32_t i = 0; i < n; ++i) batch[i] = rows[done + i];
            const JDIMENSION got = jpeg_read_scanlines(&info, batch, JDIMENSION(n));
            if (got == 0) return;  // cannot progress
            done += std::int32_t(got);
        }
        next += count;
        if (next == end) {
            if (end == height)
                jpeg_finish_decompress(&info);  // what follows the picture's data can still be damaged
            else
                jpeg_abort_decompress(&info);
        }
        ok = true;
    });
    Started_ = started;
    Next_ = next;
    if (!decoded || !ok) Broken_ = true;
    return !Broken_;
}

void TJpegFileReader::DecodeInto(TUniversalBmpBase<unsigned char>& picture,
                                 const std::function<void(std::int32_t)>& rowsDone) {
    DecodeRows(*State_, picture, &rowsDone);
}

}  // namespace morvik

