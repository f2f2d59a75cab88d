#include "output/ExrWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/CpuFeatures.h"
#include "output/ExrRle.h"
#include "output/HalfRowAvx2.h"
#include "output/OrderedBands.h"

#include <Imath/half.h>
#include <OpenEXR/openexr.h>

namespace morvik {

namespace {

// Where OpenEXR's writer puts the file: into a sink. It writes each block as two pieces (the
// line and size, then the bytes), which are gathered here into stretches of about 1 MiB before the
// sink gets them. The table of block offsets is written again at the end, inside what is already
// there; a write past the end (a stretch the writer skips to fill in later) is preceded by zeros.
struct TExrOutput {
    explicit TExrOutput(TByteSink& sink) : Sink(sink) { Pending.reserve(Gathered); }

    void Put(std::size_t position, const unsigned char* bytes, std::size_t size) {
        if (position == End() && Pending.size() + size <= Gathered) {
            Pending.insert(Pending.end(), bytes, bytes + size);
            return;
        }
        Flush();
        static const unsigned char zeros[256] = {};
        while (Sink.Size() < position) Sink.Append(zeros, std::min(sizeof zeros, position - Sink.Size()));
        const std::size_t end = Sink.Size();
        if (position < end) {
            const std::size_t inside = std::min(size, end - position);
            Sink.Rewrite(position, bytes, inside);
            bytes += inside;
            size -= inside;
        }
        if (size == 0) return;
        if (size < Gathered)
            Pending.assign(bytes, bytes + size);
        else
            Sink.Append(bytes, size);
    }

    // Hands the gathered bytes to the sink.
    void Flush() {
        if (Pending.empty()) return;
        Sink.Append(Pending.data(), Pending.size());
        Pending.clear();
    }

    std::size_t End() const { return Sink.Size() + Pending.size(); }

    static constexpr std::size_t Gathered = std::size_t(1) << 20;
    TByteSink& Sink;
    TUninitialisedBytes Pending;
    // The sink's failure, kept for the caller: OpenEXR's writer sees only that the write failed.
    std::exception_ptr Failure;
    // The last message of OpenEXR's writer.
    std::string Message;
};

std::int64_t WriteToOutput(exr_const_context_t, void* userData, const void* buffer, std::uint64_t size,
                           std::uint64_t offset, exr_stream_error_func_ptr_t) {
    auto& output = *static_cast<TExrOutput*>(userData);
    try {
        output.Put(std::size_t(offset), static_cast<const unsigned char*>(buffer), std::size_t(size));
    } catch (...) {
        if (!output.Failure) output.Failure = std::current_exception();
        return -1;
    }
    return std::int64_t(size);
}

void KeepMessage(exr_const_context_t context, exr_result_t, const char* message) {
    void* userData = nullptr;
    if (exr_get_user_data(context, &userData) == EXR_ERR_SUCCESS && userData != nullptr && message != nullptr)
        static_cast<TExrOutput*>(userData)->Message = message;
}

// A writing context, finished (its table of offsets written) once, by Finish or at the latest
// when it goes.
class TExrContext {
public:
    explicit TExrContext(TExrOutput& output) : Output_(output) {
        exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
        init.user_data = &output;
        init.write_fn = &WriteToOutput;
        init.error_handler_fn = &KeepMessage;
        Check(exr_start_write(&Context_, "radiance.exr", EXR_WRITE_FILE_DIRECTLY, &init));
    }
    ~TExrContext() {
        if (Context_ != nullptr) exr_finish(&Context_);
    }
    TExrContext(const TExrContext&) = delete;
    TExrContext& operator=(const TExrContext&) = delete;

    exr_context_t operator*() const { return Context_; }

    // Raises the sink's failure, or OpenEXR's for a result that is not success.
    void Check(exr_result_t result) const {
        if (Output_.Failure) std::rethrow_exception(Output_.Failure);
        if (result == EXR_ERR_SUCCESS) return;
        const std::string message = Output_.Message.empty() ? exr_get_default_error_message(result) : Output_.Message;
        throw EEncoderError("OpenEXR encoder: " + message);
    }

    // Writes the table of offsets and hands every byte to the sink.
    void Finish() {
        Check(exr_finish(&Context_));
        try {
            Output_.Flush();
        } catch (...) {
            Output_.Failure = std::current_exception();
        }
        Check(EXR_ERR_SUCCESS);
    }

private:
    TExrOutput& Output_;
    exr_context_t Context_ = nullptr;
};

// The lines of a band that are coded together and go out one after the other: about 1 MiB of
// pixels' halves, at least one line.
int LinesPerBand(int width) { return std::max(1, int((std::size_t(1) << 20) / (6 * std::size_t(width)))); }

}  // namespace

std::uint16_t HalfOfSample(float sample) {
    if (!std::isfinite(sample) || !(sample > 0.0f)) sample = 0.0f;
    if (sample > LargestHalf) sample = LargestHalf;
    return half(sample).bits();
}

void HalvesOfSamples(const float* samples, std::int32_t count, std::uint16_t* halves) {
    std::int32_t i = UseAvx2() && ProcessorHasF16c() ? HalvesOfSamplesAvx2(samples, count, halves) : 0;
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

    TExrOutput output(sink);
    TExrContext context(output);
    int part = 0;
    context.Check(exr_add_part(*context, nullptr, EXR_STORAGE_SCANLINE, &part));
    context.Check(exr_initialize_required_attr_simple(*context, part, width, height, EXR_COMPRESSION_RLE));
    for (const char* name : {"B", "G", "R"})
        context.Check(exr_add_channel(*context, part, name, EXR_PIXEL_HALF, EXR_PERCEPTUALLY_LOGARITHMIC, 1, 1));
    // Rec. 709, sRGB's primaries and white.
    const exr_attr_chromaticities_t rec709 = {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f};
    context.Check(exr_attr_set_chromaticities(*context, part, "chromaticities", &rec709));
    context.Check(exr_write_header(*context));

    // Each band's buffer holds its lines' blocks one after the other, each after its size (4
    // bytes); they go to OpenEXR's writer in order, already compressed.
    const int linesPerBand = LinesPerBand(width);
    const int bands = (height + linesPerBand - 1) / linesPerBand;
    const std::size_t lineBound = ExrRleLineBound(width);
    const auto code = [&](int band, TUninitialisedBytes& buffer) {
        thread_local TUninitialisedBytes scratch;
        scratch.resize(12 * std::size_t(width) + ExrRleSlack);
        const int first = band * linesPerBand;
        const int last = std::min(height, first + linesPerBand);
        buffer.resize(std::size_t(last - first) * (sizeof(std::uint32_t) + lineBound) + ExrRleSlack);
        std::size_t used = 0;
        for (int y = first; y < last; ++y) {
            unsigned char* block = buffer.data() + used + sizeof(std::uint32_t);
            const std::uint32_t size = std::uint32_t(
                CodeExrRleLine(radiance.Pixel(0, y), radiance.PixelStride, width, scratch.data(), block));
            std::memcpy(buffer.data() + used, &size, sizeof size);
            used += sizeof size + size;
        }
        return used;
    };
    int nextLine = 0;
    const auto deliver = [&](const unsigned char* bytes, std::size_t size) {
        for (std::size_t at = 0; at < size;) {
            std::uint32_t blockSize = 0;
            std::memcpy(&blockSize, bytes + at, sizeof blockSize);
            at += sizeof blockSize;
            context.Check(exr_write_scanline_chunk(*context, part, nextLine, bytes + at, blockSize));
            at += blockSize;
            ++nextLine;
        }
    };
    CodeBandsInOrder(bands, code, deliver);
    context.Finish();
}

TUninitialisedBytes EncodeExr(const TFloatPlane& radiance) {
    CheckExrPlane(radiance);
    // Room for the pixels' own size and a little more is set aside (the 24 MP sample scene codes
    // to 64 % of it; a line is never more than its halves); the buffer grows past that if it must.
    const std::size_t pixelBytes = std::size_t(radiance.Width) * std::size_t(radiance.Height) * 3 * sizeof(std::uint16_t);
    TMemorySink sink(pixelBytes + pixelBytes / 8 + (1 << 20));
    WriteExr(radiance, sink);
    return std::move(sink.Bytes);
}

}  // namespace morvik
