// Decoding a bracket into its radiance plane's rows, every thread its share of the files' rows.
#include "hdr/InterleavedBracket.h"

#include <omp.h>

#include <atomic>
#include <memory>
#include <stdexcept>

#include "hdr/DecodeShares.h"
#include "hdr/JpegDecoder.h"

namespace morvik {

namespace {

// Decodes one to four JPEG exposures side by side into the memory of one float plane and leaves
// each frame as a view of its part of the rows. The rows are first shared out in pieces; each
// thread then opens a row stream per piece, records the means of the rows it decodes, and
// afterwards helps touch the fresh plane. The threads share the plane, the table of means and one
// failure flag; views and keys are set only once the threads have joined without a failure.
constexpr std::int64_t SmallPicture = std::int64_t(1) << 16;  // decoded on one thread
constexpr std::int32_t Chunk = 16;                              // rows per read
constexpr std::size_t TouchBytes = std::size_t(1) << 21;        // a huge page, first touched at once

}  // namespace

bool DecodeIntoRadianceRows(THeaders& headers, TUniversalBmpBase<float>& radiance, TSourceHdrBitmap* frames,
                            TUniversalBmpBase<float>* fresh) {
    const int count = headers.Usable;
    if (!headers.AllUsable() || count < 1 || count > InterleavedMostFrames)
        throw std::invalid_argument("one to four usable files are needed to decode into radiance rows");
    const std::int32_t width = headers.Size.Width, height = headers.Size.Height;
    radiance.Allocate(width, height, 3, 0, 0);
    const std::size_t frameBytes = std::size_t(width) * 3;
    unsigned char* const base = reinterpret_cast<unsigned char*>(radiance.Data);
    std::vector<bool> bandable(static_cast<std::size_t>(count));
    // A stream may start below row 0 only in a file that decodes in bands, so the sharing has to
    // know this for each file.
    for (int i = 0; i < count; ++i) bandable[std::size_t(i)] = headers.Readers[std::size_t(i)]->DecodesInBands();
    // 255 x 256 is 65280 pixels and runs on one thread; 256 x 256 is 65536 and does not.
    const int threads = std::int64_t(width) * height < SmallPicture ? 1 : omp_get_max_threads();
    const std::vector<std::vector<TDecodePiece>> shares = ShareDecoding(height, threads, bandable);
    // One slot per file and row: integer sums of these do not depend on which thread decoded what.
    std::vector<std::vector<std::int64_t>> rowMeans(static_cast<std::size_t>(count), std::vector<std::int64_t>(std::size_t(height)));
    std::atomic<bool> failed{false};
    // The page count rounds up: 5 MiB gives 3 pages, the last one partial.
    unsigned char* const freshBytes = fresh != nullptr ? reinterpret_cast<unsigned char*>(fresh->Data) : nullptr;
    const std::int64_t freshPages =
        freshBytes != nullptr ? std::int64_t((fresh->ByteCount() + TouchBytes - 1) / TouchBytes) : 0;
#pragma omp parallel num_threads(threads)
    {
        const std::size_t t = std::size_t(omp_get_thread_num());
        // A failing thread breaks out rather than returning, because the whole team must reach the
        // shared loop after this block.
        try {
            unsigned char* rows[Chunk];
            for (const TDecodePiece& piece : t < shares.size() ? shares[t] : std::vector<TDecodePiece>{}) {
                if (failed.load(std::memory_order_relaxed)) break;
                TJpegFileReader::TRowStream stream(*headers.Readers[std::size_t(piece.File)], piece.First, piece.End);
                std::vector<std::int64_t>& means = rowMeans[std::size_t(piece.File)];
                for (std::int32_t y = piece.First; y < piece.End && !failed.load(std::memory_order_relaxed); y += Chunk) {
                    // A piece of 40 rows is read as 16, 16 and 8.
                    const std::int32_t n = std::min(Chunk, piece.End - y);
                    for (std::int32_t i = 0; i < n; ++i)
                        rows[i] = base + std::size_t(y + i) * std::size_t(radiance.RowStride) + frameBytes * std::size_t(piece.File);
                    if (!stream.Read(rows, n)) {
                        failed = true;
                        break;
                    }
                    // The key's terms while the rows are in the cache.
                    for (std::int32_t i = 0; i < n; ++i) means[std::size_t(y + i)] = RowMean(rows[i], width);
                }
            }
        } catch (...) {  // out of memory for a decoder: nothing may leave the parallel region
            failed = true;
        }
        // The fresh plane's pages, one write each, taken by the threads as they finish decoding.
#pragma omp for schedule(dynamic, 1)
        for (std::int64_t page = 0; page < freshPages; ++page) freshBytes[std::size_t(page) * TouchBytes] = 0;
    }
    if (failed) return false;
    for (int i = 0; i < count; ++i) {
        std::int64_t total = 0;
        for (std::int64_t m : rowMeans[std::size_t(i)]) total += m;
        TUniversalBmpBase<unsigned char>& view = frames[i].Pixels;
        // The old pixels go before Data is redirected. NotOwned marks the memory as the radiance
        // plane's, so the view lasts only as long as that allocation.
        view.Release();
        view.Width = width;
        view.Height = height;
        view.Channels = 3;
        view.PixelStride = 3;
        view.RowStride = radiance.RowStride;
        view.Data = base + frameBytes * std::size_t(i);
        view.NotOwned = true;
        frames[i].BrightnessSum = SaturatedKey(total);
    }
    return true;
}

}  // namespace morvik
