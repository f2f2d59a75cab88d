// Decoding one JPEG exposure through the libjpeg API.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "planes/UniversalBmp.h"

namespace morvik {

// A file that cannot be opened or read, or JPEG data that the decoder rejects. The message
// names the file and says what is wrong, in one line.
class EJpegError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The size a JPEG file declares in its header, read without decoding the picture.
struct TJpegInfo {
    int Width = 0;
    int Height = 0;
};

// Reads only the header of `fileName` for the size it declares. The file is opened as the
// decoding opens it, so a FIFO or other file that is not a regular file is refused at once
// rather than waited on. Returns false, and reports nothing, for a file that cannot be opened
// or whose header cannot be read: decoding the file is what reports such problems.
bool ReadJpegInfo(const std::string& fileName, TJpegInfo& info);

// A JPEG file read into memory with its header parsed, so that the checks that need only the
// header can be made file after file in list order while the pictures themselves are decoded
// later, each on a thread of its own.
class TJpegFileReader {
public:
    // Reads the whole file and its header. Raises EJpegError for a file that cannot be read and
    // for a header the decoder rejects; a picture with no pixels declares the size 0 x 0.
    explicit TJpegFileReader(const std::string& fileName);
    ~TJpegFileReader();
    TJpegFileReader(const TJpegFileReader&) = delete;
    TJpegFileReader& operator=(const TJpegFileReader&) = delete;

    // The size the header declares.
    const TJpegInfo& Declared() const;
    // Checks what the header allows to check before decoding (colour space, output size within
    // the 32-bit data model); raises EJpegError. Needs a non-empty picture.
    void CheckDecodable();
    // Decodes the picture at full size into `rgb` (after CheckDecodable): 3 channels R, G, B,
    // 8 bits, compact, row 0 on top; a greyscale file gives three equal samples per pixel. On any
    // failure EJpegError is thrown and `rgb` is left as it was; data that is corrupt or ends before
    // the picture does is such a failure (libjpeg would fill it in), see JpegGuard.h. Any thread
    // may run it, one at a time per reader.
    void Decode(TUniversalBmpBase<unsigned char>& rgb);
    // Decodes the picture (after CheckDecodable) into `picture`, which the caller has allocated
    // as a compact 3-channel plane of the declared size, and calls `rowsDone(n)` whenever rows
    // 0 .. n - 1 are complete, so that another thread may read them. On failure EJpegError is
    // thrown and `picture` holds what had been decoded.
    void DecodeInto(TUniversalBmpBase<unsigned char>& picture, const std::function<void(std::int32_t)>& rowsDone);

    // Whether the picture can also be decoded in bands of rows (after CheckDecodable): a file of
    // one scan, whose entropy-coded data is read in step with the rows. A decoder of one band
    // then only entropy-decodes the rows above it, without transforming them, and transforms
    // its own rows exactly as a decoding from the top does.
    bool DecodesInBands() const;
    // Decodes rows [firstRow, endRow) of the picture (after CheckDecodable) into `picture`, as
    // for DecodeInto, with a decompressor of its own, so that several threads may decode bands of
    // one reader at once. Calls `rowsDone(n)` whenever rows firstRow .. n - 1 are complete and
    // stops early when it returns false. Returns true when the band is complete (for the last
    // band: and the rest of the file read as a decoding from the top reads it). Returns false,
    // the band's rows then undefined, when the decoder raised an error or found the data damaged
    // in the band or in the rows above it: such a file is left to Decode or DecodeInto, which
    // report it. (Whether a file is damaged is thus decided by a decoding from the top alone.)
    bool DecodeBand(TUniversalBmpBase<unsigned char>& picture, std::int32_t firstRow, std::int32_t endRow,
                    const std::function<bool(std::int32_t)>& rowsDone) const;

    // A decoder of rows [firstRow, endRow) of the picture (after CheckDecodable) with a
    // decompressor of its own, which hands out its rows a few at a time to whoever asks next, so
    // that a picture need never be held whole. firstRow above 0 needs DecodesInBands. The rows
    // are those of DecodeBand.
    class TRowStream {
    public:
        TRowStream(const TJpegFileReader& reader, std::int32_t firstRow, std::int32_t endRow);
        ~TRowStream();
        TRowStream(const TRowStream&) = delete;
        TRowStream& operator=(const TRowStream&) = delete;
        // Decodes the band's next `count` rows into rows[0 .. count - 1] (3 x width bytes each),
        // at most up to the band's end; after its last row, reads on as DecodeBand does. Returns
        // false when the decoder raised an error or found the data damaged (in these rows, in
        // the rows above the band, or after the last band); the stream is then of no further use.
        bool Read(unsigned char* const* rows, std::int32_t count);
        // The first row not yet read.
        std::int32_t Next() const { return Next_; }

    private:
        struct TSession;
        std::unique_ptr<TSession> Session_;
        std::int32_t First_, End_, Next_;
        bool Started_ = false, Broken_ = false;
    };

private:
    struct TState;
    std::unique_ptr<TState> State_;
};

// Decodes JPEG data held in memory as TJpegFileReader's steps decode a file, into `rgb`; a
// picture with no pixels is returned as an empty plane. `sourceName` only names it in error
// messages.
void DecodeJpegMemory(const unsigned char* data, std::size_t size, const std::string& sourceName,
                      TUniversalBmpBase<unsigned char>& rgb);

}  // namespace morvik
