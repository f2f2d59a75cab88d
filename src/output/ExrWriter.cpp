#include "output/ExrWriter.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/CpuFeatures.h"
#include "core/HugePages.h"
#include "output/HalfRowAvx2.h"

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

// An OpenEXR output stream into a sink. OpenEXR goes back to the start of the file at the end to
// fill in the table of block offsets, so a write may land inside what is already there.
class TSinkStream final : public Imf::OStream {
public:
    explicit TSinkStream(TByteSink& sink) : Imf::OStream("sink"), Sink_(sink) {}

    // The sink's failure is kept as well as raised: OpenEXR writes the table of offsets from its
    // file's destructor, which lets no exception out.
    void write(const char c[], int n) override {
        try {
            Put(c, n);
        } catch (...) {
            if (!Failure) Failure = std::current_exception();
            throw;
        }
    }
    std::uint64_t tellp() override { return Position_; }
    void seekp(std::uint64_t position) override { Position_ = std::size_t(position); }

    std::exception_ptr Failure;

private:
    void Put(const char c[], int n) {
        if (n <= 0) return;
        const auto* bytes = reinterpret_cast<const unsigned char*>(c);
        std::size_t size = std::size_t(n);
        const std::size_t end = Sink_.Size();
        if (Position_ < end) {
            const std::size_t inside = std::min(size, end - Position_);
            Sink_.Rewrite(Position_, bytes, inside);
            Position_ += inside;
            bytes += inside;
            size -= inside;
        }
        if (size == 0) return;
        if (Position_ != Sink_.Size()) throw std::logic_error("OpenEXR wrote past the end of the file");
        Sink_.Append(bytes, size);
        Position_ += size;
    }

    TByteSink& Sink_;
    std::size_t Position_ = 0;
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

void HalvesOfSamples(const float* samples, std::int32_t count, std::uint16_t* halves) {
    static const bool hasF16c = __builtin_cpu_supports("f16c");
    std::int32_t i = UseAvx2() && hasF16c ? HalvesOfSamplesAvx2(samples, count, halves) : 0;
    for (; i < count; ++i) halves[i] = HalfOfSample(samples[i]);
}

void CheckExrPlane(const TFloatPlane& radiance) {
    if (radiance.Channels != 3) throw std::invalid_argument("an OpenEXR picture is written from 3 channels");
    if (radiance.Width <= 0 || radiance.Height <= 0)
        throw EWriteError("A picture without pixels cannot be written as OpenEXR");
}

void WriteExr(const TFloatPlane& radiance, TByteSink& sink) {
    CheckExrPlane(radiance);
    const int width = radiance.Width;
    const int height = radiance.Height;

    // R, G, B halves of a pixel side by side, rows one after the other.
    TUniversalBmpBase<std::uint16_t> halves;
    halves.Allocate(width, height, 3, 0, 0);
    const std::size_t rowHalves = std::size_t(width) * 3;
    // A row of compact pixels is one run of samples, converted as such.
    const bool compactPixels = radiance.PixelStride == std::int32_t(3 * sizeof(float));
#pragma omp parallel for schedule(static)
    for (int y = 0; y < height; ++y) {
        std::uint16_t* out = halves.Row(y);
        if (compactPixels) {
            HalvesOfSamples(radiance.Pixel(0, y), std::int32_t(rowHalves), out);
            continue;
        }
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
        TSinkStream stream(sink);
        try {
            Imf::OutputFile file(stream, header, threads > 1 ? threads : 0);
            file.setFrameBuffer(frame);
            file.writePixels(height);
        } catch (...) {
            if (!stream.Failure) throw;
        }
        if (stream.Failure) std::rethrow_exception(stream.Failure);
    } catch (const Iex::BaseExc& e) {
        throw EEncoderError(std::string("OpenEXR encoder: ") + e.what());
    }
}

TUninitialisedBytes EncodeExr(const TFloatPlane& radiance) {
    CheckExrPlane(radiance);
    // Room for the pixels' own size and a little more is set aside (the 24 MP sample scene codes
    // to 43 % of it); the buffer grows past that if it must.
    const std::size_t pixelBytes = std::size_t(radiance.Width) * std::size_t(radiance.Height) * 3 * sizeof(std::uint16_t);
    TMemorySink sink(pixelBytes + pixelBytes / 8 + (1 << 20));
    WriteExr(radiance, sink);
    return std::move(sink.Bytes);
}

}  // namespace morvik
