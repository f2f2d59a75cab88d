/*
 * Turns one scan line of float pixels into the block an EXR file stores for it. CodeExrRleLine
 * runs three passes, from floats to split half bytes, to differences, to run-length code, and
 * falls back to the plain bytes if the code is no smaller. Each pass uses AVX2 where the processor
 * has it; in the first two the scalar loop then finishes what whole vectors left over.
 */
#include "output/ExrRle.h"

#include <algorithm>
#include <cstring>

#include "core/CpuFeatures.h"
#include "output/ExrRleAvx2.h"
#include "output/ExrWriter.h"

namespace morvik {

namespace {

// The first place p from `from` on where bytes p ... p + ShortestExrRun - 1 are equal (all
// inside `count`), or count when there is none.
std::int32_t NextRun(const unsigned char* bytes, std::int32_t from, std::int32_t count) {
    for (std::int32_t p = from; p + ShortestExrRun - 1 < count; ++p) {
        int k = 1;
        while (k < ShortestExrRun && bytes[p + k] == bytes[p]) ++k;
        if (k == ShortestExrRun) return p;
    }
    return count;
}

}  // namespace

void ExrLineHalfBytes(const float* row, std::int32_t pixelStride, std::int32_t width, unsigned char* bytes) {
    // The vector form reads only tightly packed pixels, hence the stride test. It returns how many
    // pixels it did: of 20 it does 16, and the loop below does the last 4.
    const std::int32_t done = UseAvx2() && ProcessorHasF16c() && pixelStride == std::int32_t(3 * sizeof(float))
                                  ? ExrLineHalfBytesAvx2(row, width, bytes)
                                  : 0;
    const std::size_t w = std::size_t(width);
    const unsigned char* base = reinterpret_cast<const unsigned char*>(row);
    for (std::int32_t x = done; x < width; ++x) {
        const float* p = reinterpret_cast<const float*>(base + std::ptrdiff_t(x) * pixelStride);
        for (int channel = 0; channel < 3; ++channel) {
            // Channel 0 of the file is B (the plane's third), then G, then R.
            const std::uint16_t half = HalfOfSample(p[2 - channel]);
            const std::size_t i = std::size_t(channel) * w + std::size_t(x);
            bytes[i] = static_cast<unsigned char>(half & 0xFF);
            bytes[3 * w + i] = static_cast<unsigned char>(half >> 8);
        }
    }
}

void ExrByteDifferences(const unsigned char* bytes, std::int32_t count, unsigned char* differences) {
    if (count <= 0) return;
    differences[0] = bytes[0];
    std::int32_t i = UseAvx2() ? ExrByteDifferencesAvx2(bytes, count, differences) : 1;
    // The cast wraps modulo 256: 200 after 10 gives 318, stored as 62. Equal neighbours give 128,
    // so flat stretches become runs.
    for (; i < count; ++i) differences[i] = static_cast<unsigned char>(bytes[i] - bytes[i - 1] + 128);
}

unsigned char* PutExrRunLengths(const unsigned char* bytes, std::int32_t count, unsigned char* out) {
    if (UseAvx2()) return PutExrRunLengthsAvx2(bytes, count, out);
    std::int32_t done = 0;
    while (done < count) {
        const std::int32_t start = NextRun(bytes, done, count);
        while (done < start) {
            // A stretch of 300 bytes goes out as 127, 127 and 46, each behind its own negative
            // count byte.
            const std::int32_t n = std::min(LongestExrLiteral, start - done);
            *out++ = static_cast<unsigned char>(-n);
            std::memcpy(out, bytes + done, std::size_t(n));
            out += n;
            done += n;
        }
        if (start < count) {
            const unsigned char value = bytes[start];
            const std::int32_t most = std::min(LongestExrRun, count - start);
            // NextRun has already proved the first three equal. A run of 200 is cut at 127, and
            // the other 73 are found as a new run on the next round.
            std::int32_t run = ShortestExrRun;
            while (run < most && bytes[start + run] == value) ++run;
            *out++ = static_cast<unsigned char>(run - 1);
            *out++ = value;
            done = start + run;
        }
    }
    return out;
}

std::size_t CodeExrRleLine(const float* row, std::int32_t pixelStride, std::int32_t width, unsigned char* scratch,
                           unsigned char* out) {
    const std::int32_t count = 6 * width;
    unsigned char* halfBytes = scratch;
    // Kept apart from halfBytes, which the uncompressed fallback still needs, and placed last so
    // that scratch's slack follows the bytes the run coder reads.
    unsigned char* differences = scratch + count;
    ExrLineHalfBytes(row, pixelStride, width, halfBytes);
    ExrByteDifferences(halfBytes, count, differences);
    const std::size_t coded = std::size_t(PutExrRunLengths(differences, count, out) - out);
    // A tie is stored uncompressed too, so a block of exactly 6 * width bytes is never run-length
    // code.
    if (coded < std::size_t(count)) return coded;
    // Stored uncompressed: each half's low byte, then its high byte.
    const std::size_t halves = std::size_t(count) / 2;
    for (std::size_t i = 0; i < halves; ++i) {
        out[2 * i] = halfBytes[i];
        out[2 * i + 1] = halfBytes[halves + i];
    }
    return std::size_t(count);
}

}  // namespace morvik
