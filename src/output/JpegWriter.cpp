#include "output/JpegWriter.h"

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>

#include <jerror.h>

#include "core/JpegGuard.h"

namespace morvik {

namespace {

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

// Restart markers cut the JPEG into bands of whole MCU rows (16 pixel rows: libjpeg's defaults
// sample colour 2 x 2) that are coded independently of each other, so that the bands can be
// encoded by threads of their own. The band height depends on the picture's width alone (a
// restart interval is at most 65535 MCUs), so the file is the same whatever the thread count.
constexpr int PixelsPerMcu = 16;  // across and down
constexpr int MostMcuRowsPerBand = 16;

int McusPerRow(int width) { return (width + PixelsPerMcu - 1) / PixelsPerMcu; }

int McuRowsPerBand(int width) { return std::clamp(65535 / McusPerRow(width), 1, MostMcuRowsPerBand); }

// A picture to encode: rows drawn on request, or bytes at hand from row ReadyFrom on (a bitmap's
// from row 0), row y at Ready + (y - ReadyFrom) x ReadyStride.
struct TJpegSource {
    const TPictureRows* Picture = nullptr;
    int Width = 0, Height = 0;
    const unsigned char* Ready = nullptr;
    std::size_t ReadyStride = 0;
    int ReadyFrom = 0;
};

// The rows [first, end) of a picture that one encoder reads, in order: those at hand as they are,
// the others drawn into a buffer of the encoder's own one MCU row (16 pixel rows) at a time, just
// before libjpeg takes them, so that a drawn picture never exists whole. The rows of one feed are
// all at hand or all drawn.
class TRowFeed {
public:
    // The buffer is made here, outside the guarded libjpeg calls.
    TRowFeed(const TJpegSource& source, int first, int end)
        : Source_(source), End_(end), RowBytes_(std::size_t(source.Width) * 3) {
        if (first < source.ReadyFrom) Drawn_.resize(RowBytes_ * PixelsPerMcu);
    }

    // Row y, the rows being asked for one after another.
    const unsigned char* Row(int y) {
        if (y >= Source_.ReadyFrom) return Source_.Ready + std::size_t(y - Source_.ReadyFrom) * Source_.ReadyStride;
        if (y < First_ || y >= First_ + Count_) {
            First_ = y;
            Count_ = std::min(PixelsPerMcu, End_ - y);
            Source_.Picture->Draw(First_, Count_, Drawn_.data(), RowBytes_);
        }
        return Drawn_.data() + std::size_t(y - First_) * RowBytes_;
    }

private:
    const TJpegSource& Source_;
    int End_ = 0;
    std::size_t RowBytes_ = 0;
    TPictureBytes Drawn_;
    int First_ = 0, Count_ = 0;
};

// Encodes rows [firstRow, firstRow + rows) of the picture as a JPEG picture of its own, with a
// restart marker every `restartInterval` MCUs (0: none). The stream is in encoder.Destination.
void EncodeRows(const TJpegSource& source, int quality, int firstRow, int rows, unsigned restartInterval,
                TCompressor& encoder) {
    encoder.Info.err = encoder.Errors.Install();
    TRowFeed feed(source, firstRow, firstRow + rows);
#ifdef JCS_EXTENSIONS
    // libjpeg-turbo reads the picture's blue-green-red rows as they are.
    constexpr J_COLOR_SPACE InputSpace = JCS_EXT_BGR;
#else
    // Plain libjpeg takes red-green-blue only: each row is swapped into a row of its own.
    constexpr J_COLOR_SPACE InputSpace = JCS_RGB;
    std::vector<unsigned char> rgbRow(std::size_t(source.Width) * 3);
    unsigned char* const row = rgbRow.data();
    const int width = source.Width;
#endif
    encoder.Created = true;  // jpeg_destroy_compress copes with a half-created object
    const bool encoded = JpegGuarded(encoder.Errors, [&] {
        jpeg_create_compress(&encoder.Info);
        encoder.Destination.Install(&encoder.Info);
        encoder.Info.image_width = JDIMENSION(source.Width);
        encoder.Info.image_height = JDIMENSION(rows);
        encoder.Info.input_components = 3;
        encoder.Info.in_color_space = InputSpace;
        jpeg_set_defaults(&encoder.Info);
        jpeg_set_quality(&encoder.Info, quality, TRUE);  // TRUE: baseline quantisation tables
        encoder.Info.dct_method = JDCT_FLOAT;
        encoder.Info.restart_interval = restartInterval;
        jpeg_start_compress(&encoder.Info, TRUE);
        while (encoder.Info.next_scanline < encoder.Info.image_height) {
            // A row drawn here is drawn between libjpeg's calls, never inside them; what drawing
            // raises leaves through this step as through any other function.
            const unsigned char* bgr = feed.Row(firstRow + int(encoder.Info.next_scanline));
#ifdef JCS_EXTENSIONS
            JSAMPROW rows[1] = {const_cast<unsigned char*>(bgr)};  // libjpeg only reads input rows
#else
            for (int x = 0; x < width; ++x) {
                row[3 * x + 0] = bgr[3 * x + 2];
                row[3 * x + 1] = bgr[3 * x + 1];
                row[3 * x + 2] = bgr[3 * x + 0];
            }
            JSAMPROW rows[1] = {row};
#endif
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

// Rows [from, source.Height) drawn in parallel, one MCU row per step, into `bytes` (rows 3 x Width
// bytes apart), which the source then reads from there.
void DrawAhead(TJpegSource& source, int from, TPictureBytes& bytes) {
    const std::size_t rowBytes = std::size_t(source.Width) * 3;
    bytes.resize(rowBytes * std::size_t(source.Height - from));
    const int steps = (source.Height - from + PixelsPerMcu - 1) / PixelsPerMcu;
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(steps));
#pragma omp parallel for schedule(dynamic, 1)
    for (int i = 0; i < steps; ++i) {
        try {
            const int first = from + i * PixelsPerMcu;
            source.Picture->Draw(first, std::min(PixelsPerMcu, source.Height - first),
                                 bytes.data() + std::size_t(first - from) * rowBytes, rowBytes);
        } catch (...) {
            errors[std::size_t(i)] = std::current_exception();
        }
    }
    for (const std::exception_ptr& error : errors)
        if (error) std::rethrow_exception(error);
    source.Ready = bytes.data();
    source.ReadyStride = rowBytes;
    source.ReadyFrom = from;
}

std::vector<unsigned char> EncodeSource(TJpegSource source, int quality) {
    if (source.Width == 0 || source.Height == 0) throw EWriteError("A picture without pixels cannot be written as JPEG");
    const int mcuRows = McuRowsPerBand(source.Width);
    const int bandRows = mcuRows * PixelsPerMcu;
    const int bands = (source.Height + bandRows - 1) / bandRows;
    const unsigned restartInterval = unsigned(mcuRows * McusPerRow(source.Width));
    const int threads = omp_get_max_threads();
    TPictureBytes drawnAhead;
    if (bands == 1 || threads == 1) {
        // One encoder: the rows of a picture of one band are drawn first by all threads there are.
        if (source.Picture != nullptr && threads > 1) DrawAhead(source, 0, drawnAhead);
        TCompressor encoder;
        EncodeRows(source, quality, 0, source.Height, restartInterval, encoder);
        const unsigned char* stream = encoder.Destination.Buffer;
        return std::vector<unsigned char>(stream, stream + encoder.Destination.Used);
    }

    // Each band on a thread of its own, as a picture of its own; then the first band's headers
    // with the whole height and the restart interval, and the bands' coded data one after the
    // other, each ended by its restart marker. These are the bytes libjpeg writes for the whole
    // picture with that restart interval: every band starts its DC predictions afresh and ends
    // padded to a whole byte, as at a restart marker, and with the same tables (the standard
    // Huffman tables and the quality's quantisation tables) each band's data is the same.
    //
    // The bands of a last round that leaves threads without a band (the 16th band of 16 on 15
    // threads, or every band of a picture of fewer bands than threads) are drawn first by all
    // threads together, then encoded from there; the others are drawn by their encoders.
    const int lastRound = bands % threads;
    if (source.Picture != nullptr && lastRound != 0) DrawAhead(source, (bands - lastRound) * bandRows, drawnAhead);
    std::vector<std::unique_ptr<TCompressor>> encoders(static_cast<std::size_t>(bands));
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(bands));
#pragma omp parallel for schedule(dynamic, 1)
    for (int b = 0; b < bands; ++b) {
        try {
            encoders[std::size_t(b)] = std::make_unique<TCompressor>();
            const int first = b * bandRows;
            EncodeRows(source, quality, first, std::min(bandRows, source.Height - first), 0, *encoders[std::size_t(b)]);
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
    out[height] = static_cast<unsigned char>(source.Height >> 8);
    out[height + 1] = static_cast<unsigned char>(source.Height);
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

}  // namespace

std::vector<unsigned char> EncodeJpeg(const TBitmap24& bitmap, int quality) {
    CheckGeometry(bitmap);
    return EncodeSource({nullptr, bitmap.Width, bitmap.Height, bitmap.Bytes.data(), std::size_t(bitmap.Stride), 0},
                        quality);
}

std::vector<unsigned char> EncodeJpeg(const TPictureRows& picture, int quality) {
    if (picture.Width < 0 || picture.Height < 0) throw std::invalid_argument("24-bit picture with a negative size");
    return EncodeSource({&picture, picture.Width, picture.Height, nullptr, 0, picture.Height}, quality);
}

}  // namespace morvik
