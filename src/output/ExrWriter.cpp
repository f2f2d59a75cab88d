#include "output/ExrWriter.h"

#include <omp.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "core/HugePages.h"

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfThreading.h>
#include <OpenEXR/Iex.h>

namespace morvik {

namespace {

// An OpenEXR output stream into memory. OpenEXR goes back to the start of the file at the end to
// fill in the table of block offsets, so a write may land inside what is already there.
class TMemoryStream final : public Imf::OStream {
public:
    // Room for `most` bytes is set aside at once (the pages are only taken as they are written).
    explicit TMemoryStream(std::size_t most) : Imf::OStream("memory") {
        Bytes.reserve(most);
        AdviseHugePages(Bytes.data(), Bytes.capacity());
    }

    void write(const char c[], int n) override {
        if (n <= 0) return;
        const std::size_t end = Position + std::size_t(n);
        if (end > Bytes.size()) Bytes.resize(end);
        std::memcpy(Bytes.data() + Position, c, std::size_t(n));
        Position = end;
    }
    std::uint64_t tellp() override { return Position; }
    void seekp(std::uint64_t position) override { Position = std::size_t(position); }

    TUninitialisedBytes Bytes;

private:
    std::size_t Position = 0;
};

// OpenEXR compresses the blocks of a file on a pool of worker threads that the whole library
// shares. It is grown to the number of threads an export asks for and never shrunk, since another
// export may be using it at the time.
void ProvideExrThreads(int threads) {
    static std::mutex guard;
    const std::lock_guard<std::mutex> lock(guard);
    if (Imf::globalThreadCount() < threads) Imf::setGlobalThreadCount(threads);
}

}  // namespace

std::uint16_t HalfOfSample(float sample) {
    if (!std::isfinite(sample) || !(sample > 0.0f)) sample = 0.0f;
    if (sample > LargestHalf) sample = LargestHalf;
    return half(sample).bits();
}

TUninitialisedBytes EncodeExr(const TFloatPlane& radiance) {
    if (radiance.Channels != 3) throw std::invalid_argument("an OpenEXR picture is written from 3 channels");
    if (radiance.Width <= 0 || radiance.Height <= 0)
        throw EWriteError("A picture without pixels cannot be written as OpenEXR");
    const int width = radiance.Width;
    const int height = radiance.Height;

    // R, G, B halves of a pixel side by side, rows one after the other.
    TUniversalBmpBase<std::uint16_t> halves;
    halves.Allocate(width, height, 3, 0, 0);
    const std::size_t rowHalves = std::size_t(width) * 3;
#pragma omp parallel for schedule(static)
    for (int y = 0; y < height; ++y) {
        std::uint16_t* out = halves.Row(y);
        for (int x = 0; x < width; ++x) {
            const float* p = radiance.Pixel(x, y);
            out[3 * std::size_t(x) + 0] = HalfOfSample(p[0]);
            out[3 * std::size_t(x) + 1] = HalfOfSample(p[1]);
            out[3 * std::size_t(x) + 2] = HalfOfSample(p[2]);
        }
    }

    const int threads = omp_get_max_threads();
    try {
        Imf::Header header(width, height);
        header.compression() = Imf::PIZ_COMPRESSION;
        header.lineOrder() = Imf::INCREASING_Y;
        Imf::addChromaticities(header, Imf::Chromaticities());  // Rec. 709, sRGB's primaries and white
        for (const char* name : {"R", "G", "B"}) header.channels().insert(name, Imf::Channel(Imf::HALF));

        char* base = reinterpret_cast<char*>(halves.Data);
        const std::size_t xStride = 3 * sizeof(std::uint16_t);
        const std::size_t yStride = rowHalves * sizeof(std::uint16_t);
        Imf::FrameBuffer frame;
        frame.insert("R", Imf::Slice(Imf::HALF, base, xStride, yStride));
        frame.insert("G", Imf::Slice(Imf::HALF, base + 2, xStride, yStride));
        frame.insert("B", Imf::Slice(Imf::HALF, base + 4, xStride, yStride));

        // On one thread the file asks for no worker threads: its blocks are compressed one by one.
        if (threads > 1) ProvideExrThreads(threads);
        // Room for the pixels' own size and a little more is set aside (the 24 MP sample scene
        // codes to 43 % of it); the stream grows past that if it must.
        const std::size_t pixelBytes = yStride * std::size_t(height);
        TMemoryStream stream(pixelBytes + pixelBytes / 8 + (1 << 20));
        {
            Imf::OutputFile file(stream, header, threads > 1 ? threads : 0);
            file.setFrameBuffer(frame);
            file.writePixels(height);
        }
        return std::move(stream.Bytes);
    } catch (const Iex::BaseExc& e) {
        throw EWriteError(std::string("OpenEXR encoder: ") + e.what());
    }
}

}  // namespace morvik
