// The 8-bit sRGB code of PolyExp2(z) (core/PolynomialLog2.h) taken from z itself: the code the
// natural render gives a channel whose colour balance is 1 at both ends, without forming 2^z.
//
// SrgbCodeOf(PolyExp2(z)) never falls as z grows (a test finds the table's codes, which cannot
// fall, equal to it for every float), so it is the number of the points Z_k (k = 1 .. 255), the lowest float z of code k or more, that lie at or below z.
// The table works on u = -z, whose code is the number of the U_k = -Z_k at or above u, in cells of
// width 1/256: cell i is [i / 256, (i + 1) / 256), which for i >= 1 lies inside one binade (every
// power of two from 1/256 up is a cell edge). No cell holds two of the U_k (the closest two are
// about 0.013 apart, at the bright end) and all lie between 1/256 and 13 (U_255 is about 0.0064,
// U_1 about 12.69), which the table's making checks. A cell's word holds the code at the cell's
// start in its top 8 bits and, in its low 24, the bit pattern of the U_k inside the cell less that
// of the cell's start (0xFFFFFF, beyond any value of the cell, where it holds none): past it the
// code is one lower. A positive float is above another exactly when its bit pattern is, so one
// integer comparison decides. u is clamped into [1/256, SrgbExp2Highest] first, NaN to the top:
// both ends keep their codes (255 and 0), and a NaN z gives 0, as the code of PolyExp2(NaN) is.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace morvik {

constexpr int SrgbExp2CellsPerUnit = 256;
constexpr int SrgbExp2Cells = 16 * SrgbExp2CellsPerUnit;
constexpr float SrgbExp2Lowest = 1.0f / float(SrgbExp2CellsPerUnit);  // of u
constexpr float SrgbExp2Highest = 15.999999f;                         // the float below 16

struct TSrgbExp2Table {
    std::array<float, 256> Reached{};                   // Z_k; Reached[0] unused
    std::array<std::uint32_t, SrgbExp2Cells> Packed{};  // code << 24 | U_k bits - cell start bits
    TSrgbExp2Table();
};

// The one table, made on first use.
const TSrgbExp2Table& SrgbExp2Table();

// Internal linkage: an out-of-line copy compiled elsewhere must never stand in for this one.
namespace {

// The code of 2^z from the table, stated plainly: u = -z clamped into the cells (NaN to the top),
// the cell's code, one lower past the point inside the cell.
inline unsigned char SrgbExp2CodeOf(const TSrgbExp2Table& table, float z) {
    float u = -z;
    u = u < SrgbExp2Highest ? u : SrgbExp2Highest;  // NaN too
    u = u > SrgbExp2Lowest ? u : SrgbExp2Lowest;
    const int cell = int(u * float(SrgbExp2CellsPerUnit));
    const std::uint32_t word = table.Packed[std::size_t(cell)];
    const float start = float(cell) * (1.0f / float(SrgbExp2CellsPerUnit));
    const std::int32_t past = std::bit_cast<std::int32_t>(u) - std::bit_cast<std::int32_t>(start);
    return static_cast<unsigned char>((word >> 24) - (past > std::int32_t(word & 0xFFFFFFu) ? 1 : 0));
}

}  // namespace

// The codes of 2^z for `count` values z by SrgbExp2CodeOf or, where UseAvx2() holds, eight at a
// time from the table (EncodeSrgbExp2RowAvx2, the same codes): those of SrgbCodeOf(PolyExp2(z)).
void EncodeSrgbExp2Row(const float* z, std::int32_t count, unsigned char* codes);

}  // namespace morvik
