// The 8-bit sRGB code of display-linear values, rounded to the nearest code.
//
// The code of a value is the number of code thresholds at or below it: threshold k (1 .. 255) is
// the linear value whose sRGB encoding is (k - 0.5) / 255. A table of cells narrower than the
// closest two thresholds (1 / (255 x 12.92) apart, at the dark end) holds, per cell, the code at
// the cell's start and the one threshold that may lie inside it: one lookup and one comparison
// per value, the same code the thresholds themselves give. Values not above 0 (NaN included) give
// 0, values from 1 up 255.
//
// The vector code reads one word per value instead of two (Packed): a cell [i, i + 1) / SrgbCells
// with i >= 1 lies inside one binade, so a value in it and the cell's start differ only in their
// low 23 bits, and a positive float is at or above another exactly when its bit pattern is. The
// word holds the cell's code in its top 8 bits and, in its low 24, the threshold's bit pattern less
// that of the cell's start (0xFFFFFF, beyond any value of the cell, where the cell has none). The
// first cell spans many binades; its one threshold is Next[0], compared as a float.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace morvik {

constexpr int SrgbCells = 4096;

struct TSrgbTable {
    std::array<unsigned char, SrgbCells> Code{};
    std::array<float, SrgbCells> Next{};           // the threshold inside the cell, or 2 (never reached)
    std::array<std::uint32_t, SrgbCells> Packed{}; // code << 24 | threshold bits - cell start bits
    TSrgbTable();
};

// The one table, made on first use.
const TSrgbTable& SrgbTable();

// Internal linkage: an out-of-line copy compiled elsewhere must never stand in for this one.
namespace {

// The code of one value, stated plainly.
inline unsigned char SrgbCodeOf(const TSrgbTable& table, float x) {
    if (!(x > 0.0f)) return 0;
    if (x >= 1.0f) return 255;
    const int cell = int(x * float(SrgbCells));
    return static_cast<unsigned char>(table.Code[std::size_t(cell)] + (x >= table.Next[std::size_t(cell)] ? 1 : 0));
}

}  // namespace

// The codes of `count` values, by SrgbCodeOf or, where UseAvx2() holds, eight at a time by
// EncodeSrgbRowAvx2 (the same codes).
void EncodeSrgbRow(const float* values, std::int32_t count, unsigned char* codes);

// The codes of `width` pixels given as three planar rows (`planes`: R, G, B) written interleaved
// as B, G, R (3 width bytes at `bgr`), by SrgbCodeOf or, where UseAvx2() holds, eight pixels at a
// time by EncodeSrgbBgrRowAvx2 (the same bytes).
void EncodeSrgbBgrRow(const float* const planes[3], std::int32_t width, unsigned char* bgr);

}  // namespace morvik
