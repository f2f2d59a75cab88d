#include "output/RgbeWriter.h"

#include <omp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/CpuFeatures.h"
#include "core/HugePages.h"
#include "output/RgbeAvx2.h"
#include "output/OrderedBands.h"

namespace morvik {

namespace {

// The largest component a pixel can hold: mantissa 255 with the largest exponent, e = 127.
constexpr float LargestComponent = 0x1.fep126f;  // 255 * 2^119

// Negative, NaN and infinite components are written as 0 (see RgbeOf).
float Usable(float c) { return std::isfinite(c) && c > 0.0f ? c : 0.0f; }

// 2^n for the exponents that occur here (-119 ... 135), built from its bits: exact, as ldexp is.
double PowerOfTwo(int n) { return std::bit_cast<double>(std::uint64_t(1023 + n) << 52); }

// Scan lines of these widths are run-length encoded; others are written flat. The width goes
// into the line's 15-bit length field, and the marker bytes 2 2 that start an encoded line can
// never begin a flat one (a pixel's largest mantissa is at least 128).
constexpr int ShortestEncodedLine = 8;
constexpr int LongestEncodedLine = 32767;

constexpr int LongestRun = LongestRgbeRun;
constexpr int LongestLiteral = LongestRgbeLiteral;
constexpr int ShortestRun = ShortestRgbeRun;

// Writes the run-length code of the `count` bytes at `bytes` to `out`: runs of ShortestRun or
// more equal bytes as runs, everything between them as literal stretches. Returns the end of what
// it wrote, at most count + count / 128 + 1 bytes.
unsigned char* PutComponent(const unsigned char* bytes, int count, unsigned char* out) {
    int done = 0;
    while (done < count) {
        // The next run long enough to be coded as one, from `start`; none when start == count.
        int start = done;
        int run = 0;
        for (; start < count; start += run) {
            const unsigned char value = bytes[start];
            const int most = std::min(LongestRun, count - start);
            run = 1;
            while (run < most && bytes[start + run] == value) ++run;
            if (run >= ShortestRun) break;
        }
        while (done < start) {
            const int n = std::min(LongestLiteral, start - done);
            *out++ = static_cast<unsigned char>(n);
            std::memcpy(out, bytes + done, std::size_t(n));
            out += n;
            done += n;
        }
        if (start < count) {
            *out++ = static_cast<unsigned char>(128 + run);
            *out++ = bytes[start];
            done = start + run;
        }
    }
    return out;
}

// The most bytes a scan line of `width` pixels can take.
std::size_t LongestScanLine(int width) {
    const std::size_t w = std::size_t(width);
    return 4 + 4 * (w + w / 128 + 1);
}

// A scan line's pixels, each component's bytes in a row of their own (R, then G, B, E), as the
// run-length code takes them.
struct TComponentRows {
    std::vector<unsigned char> Bytes;
    int Width = 0;

    void SetWidth(int width) {
        Width = width;
        Bytes.resize(4 * std::size_t(width));
    }
    void Set(int x, const TRgbe& pixel) {
        const std::size_t w = std::size_t(Width);
        Bytes[std::size_t(x)] = pixel.R;
        Bytes[w + std::size_t(x)] = pixel.G;
        Bytes[2 * w + std::size_t(x)] = pixel.B;
        Bytes[3 * w + std::size_t(x)] = pixel.E;
    }
};

bool IsEncodedWidth(int width) { return width >= ShortestEncodedLine && width <= LongestEncodedLine; }

// Writes one run-length encoded scan line to `out` and returns the end of what it wrote.
unsigned char* PutEncodedScanLine(const TComponentRows& line, unsigned char* out) {
    const int width = line.Width;
    *out++ = 2;
    *out++ = 2;
    *out++ = static_cast<unsigned char>(width >> 8);
    *out++ = static_cast<unsigned char>(width & 0xFF);
    const bool vector = UseAvx2();
    for (int component = 0; component < 4; ++component) {
        const unsigned char* bytes = line.Bytes.data() + std::size_t(component) * std::size_t(width);
        out = vector ? PutRgbeComponentAvx2(bytes, width, out) : PutComponent(bytes, width, out);
    }
    return out;
}

std::string HeaderOf(int width, int height) {
    return "#?RADIANCE\n"
           "SOFTWARE=Morvik HDR\n"
           "FORMAT=32-bit_rle_rgbe\n"
           // The exposures are sRGB pictures, so their linear radiance has sRGB's primaries and
           // its D65 white point.
           "PRIMARIES=0.6400 0.3300 0.3000 0.6000 0.1500 0.0600 0.3127 0.3290\n"
           "\n"
           "-Y " + std::to_string(height) + " +X " + std::to_string(width) + "\n";
}

// RgbeOf, in a form the encoder's loops can inline.
inline TRgbe PixelOf(float r, float g, float b) {
    r = Usable(r);
    g = Usable(g);
    b = Usable(b);
    float v = std::max(r, std::max(g, b));
    if (v >= 0x1p127f) {
        r = std::min(r, LargestComponent);
        g = std::min(g, LargestComponent);
        b = std::min(b, LargestComponent);
        v = LargestComponent;
    }
    // e with v = m 2^e, 1/2 <= m < 1: read off the bits of a normal float, as frexp gives it.
    int e = 0;
    if (v >= 0x1p-126f)
        e = int((std::bit_cast<std::uint32_t>(v) >> 23) & 0xFF) - 126;
    else
        (void)std::frexp(v, &e);
    if (v == 0.0f || e < -127) return {};
    // Exact: a float times a power of two, in double, where neither overflows nor underflows.
    const double scale = PowerOfTwo(8 - e);
    TRgbe pixel;
    pixel.R = static_cast<unsigned char>(double(r) * scale);
    pixel.G = static_cast<unsigned char>(double(g) * scale);
    pixel.B = static_cast<unsigned char>(double(b) * scale);
    pixel.E = static_cast<unsigned char>(e + 128);
    return pixel;
}

// Rows are encoded in bands of this many, one band at a time per thread.
constexpr int RowsPerBand = 16;

}  // namespace

static_assert(sizeof(TRgbe) == 4, "an RGBE pixel is four bytes");

TRgbe RgbeOf(float r, float g, float b) { return PixelOf(r, g, b); }

namespace {

// Codes rows [first, end) of the plane into `out`, which has room for them; returns the end of
// what it wrote.
unsigned char* PutRows(const TFloatPlane& radiance, int first, int end, TComponentRows& line, unsigned char* out) {
    const int width = radiance.Width;
    for (int y = first; y < end; ++y) {
        if (IsEncodedWidth(width)) {
            // The vector form takes pixels of three floats side by side.
            const int done = UseAvx2() && radiance.PixelStride == std::int32_t(3 * sizeof(float))
                                 ? RgbeComponentRowsAvx2(radiance.Pixel(0, y), width, line.Bytes.data())
                                 : 0;
            for (int x = done; x < width; ++x) {
                const float* p = radiance.Pixel(x, y);
                line.Set(x, PixelOf(p[0], p[1], p[2]));
            }
            out = PutEncodedScanLine(line, out);
        } else {  // flat: the pixels' four bytes one after the other
            for (int x = 0; x < width; ++x, out += 4) {
                const float* p = radiance.Pixel(x, y);
                const TRgbe pixel = PixelOf(p[0], p[1], p[2]);
                out[0] = pixel.R;
                out[1] = pixel.G;
                out[2] = pixel.B;
                out[3] = pixel.E;
            }
        }
    }
    return out;
}

}  // namespace

void CheckRgbePlane(const TFloatPlane& radiance) {
    if (radiance.Channels != 3) throw std::invalid_argument("a Radiance picture is written from 3 channels");
    if (radiance.Width <= 0 || radiance.Height <= 0)
        throw EWriteError("A picture without pixels cannot be written as a Radiance picture");
}

void WriteRgbe(const TFloatPlane& radiance, TByteSink& sink) {
    CheckRgbePlane(radiance);
    const int width = radiance.Width;
    const int height = radiance.Height;
    const int bands = (height + RowsPerBand - 1) / RowsPerBand;

    const std::string header = HeaderOf(width, height);
    sink.Append(reinterpret_cast<const unsigned char*>(header.data()), header.size());

    // Bands of rows are coded on all threads, each into a room large enough for its longest
    // code, and handed to the sink in order.
    const std::size_t room = std::size_t(RowsPerBand) * LongestScanLine(width);
    std::vector<TComponentRows> lines(static_cast<std::size_t>(omp_get_max_threads()));
    for (TComponentRows& line : lines) line.SetWidth(width);
    CodeBandsInOrder(
        bands,
        [&](int band, TUninitialisedBytes& coded) {
            coded.resize(room);
            TComponentRows& line = lines[std::size_t(omp_get_thread_num())];
            const int end = std::min(height, (band + 1) * RowsPerBand);
            return std::size_t(PutRows(radiance, band * RowsPerBand, end, line, coded.data()) - coded.data());
        },
        [&](const unsigned char* bytes, std::size_t size) { sink.Append(bytes, size); });
}

TUninitialisedBytes EncodeRgbe(const TFloatPlane& radiance) {
    CheckRgbePlane(radiance);
    // The sample scene's 24 MP radiance codes to 75 % of its four bytes a pixel.
    TMemorySink sink(std::size_t(radiance.Width) * std::size_t(radiance.Height) * 4 + (1 << 20));
    WriteRgbe(radiance, sink);
    return std::move(sink.Bytes);
}

}  // namespace morvik
