// OpenEXR's RLE compression of one scan line of R, G, B half floats, the block the file holds for
// that line: the line's bytes as the file stores them uncompressed (the channels by name, B, G,
// R, each the line's halves, little-endian) reordered into all the low bytes, then all the high
// bytes; each byte after the first replaced by its difference from the one before plus 128
// (modulo 256); and that run-length coded (a count byte c then c + 1 copies of the next byte, or a
// count byte -n then n bytes as they are). A line whose code would not be smaller is stored as its
// uncompressed bytes, as the format asks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvik {

// Equal bytes are coded as a run from three on (two bytes instead of three); a run and a stretch
// of bytes as they are hold at most 127 bytes each.
constexpr int ShortestExrRun = 3;
constexpr int LongestExrRun = 127;
constexpr int LongestExrLiteral = 127;

// The reordered bytes of one line of `width` pixels of R, G, B floats `pixelStride` bytes apart:
// byte i < 3 * width the low byte of the line's i-th half, byte 3 * width + i its high byte, where
// halves 0 ... width - 1 are the pixels' B (as HalfOfSample gives it), then G, then R.
void ExrLineHalfBytes(const float* row, std::int32_t pixelStride, std::int32_t width, unsigned char* bytes);

// differences[0] = bytes[0], differences[i] = bytes[i] - bytes[i - 1] + 128 modulo 256.
void ExrByteDifferences(const unsigned char* bytes, std::int32_t count, unsigned char* differences);

// The run-length code of `count` bytes: from each place on, the next place where ShortestExrRun
// equal bytes begin is found; the bytes before it go out as they are, in stretches of at most
// LongestExrLiteral, and the equal bytes from it as one run of as many as there are (at most
// LongestExrRun). Returns the end of what it wrote: at most ExrRunLengthBound(count) bytes. The
// ExrRleSlack bytes after `count` must be readable, and as many after the bound writable (the
// vector form copies whole vectors); what lands there means nothing.
unsigned char* PutExrRunLengths(const unsigned char* bytes, std::int32_t count, unsigned char* out);
constexpr std::size_t ExrRleSlack = 32;
constexpr std::size_t ExrRunLengthBound(std::size_t count) {
    return count + (count + LongestExrLiteral - 1) / LongestExrLiteral;
}

// The block of one line (see above) into `out`, which has room for ExrRleLineBound(width) bytes;
// `scratch` has room for 12 * width + ExrRleSlack bytes (`out` for ExrRleSlack more). Returns the block's size: at most 6 * width, which is
// the size of a line stored uncompressed.
std::size_t CodeExrRleLine(const float* row, std::int32_t pixelStride, std::int32_t width, unsigned char* scratch,
                           unsigned char* out);
constexpr std::size_t ExrRleLineBound(std::int32_t width) { return ExrRunLengthBound(6 * std::size_t(width)); }

}  // namespace morvik
