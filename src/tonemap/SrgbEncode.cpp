/*
 * Builds the threshold table once and turns rows of linear floats into 8-bit codes with it. The
 * constructor derives the thresholds, then sweeps the cells upward to fill the scalar lookup's
 * arrays and the vector code's packed words together. Both row functions let the AVX2 kernel go
 * first and finish with the scalar lookup.
 */
#include "tonemap/SrgbEncode.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "core/CpuFeatures.h"
#include "tonemap/NaturalToneMap.h"
#include "tonemap/SrgbEncodeAvx2.h"

namespace morvik {

namespace {

double SrgbDecode(double y) { return y <= 0.04045 ? y / 12.92 : std::pow((y + 0.055) / 1.055, 2.4); }

std::uint32_t BitsOf(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

}  // namespace

TSrgbTable::TSrgbTable() {
    std::array<float, 256> threshold{};
    for (int k = 1; k < 256; ++k) threshold[std::size_t(k)] = float(SrgbDecode((double(k) - 0.5) / 255.0));
    // Carried from cell to cell: thresholds rise with k, so the count never has to step back.
    int code = 0;
    for (int i = 0; i < SrgbCells; ++i) {
        // Exact in float, as the divisor is a power of two; the vector code recomputes the same
        // start bits.
        const float start = float(i) / float(SrgbCells), end = float(i + 1) / float(SrgbCells);
        while (code < 255 && threshold[std::size_t(code) + 1] <= start) ++code;
        Code[std::size_t(i)] = static_cast<unsigned char>(code);
        // Cell 1, about 0.000244 to 0.000488, has code 1 and holds threshold 2, about 0.000455.
        Next[std::size_t(i)] = code < 255 && threshold[std::size_t(code) + 1] < end ? threshold[std::size_t(code) + 1] : 2.0f;
        std::uint32_t offset = 0xFFFFFFu;
        // Cell 0 starts at bit pattern 0, so its offset would be the threshold's whole pattern,
        // too large for 24 bits.
        if (i > 0 && Next[std::size_t(i)] < end) {
            offset = BitsOf(Next[std::size_t(i)]) - BitsOf(start);
            if (offset >= 0xFFFFFFu) throw std::logic_error("sRGB table: a threshold beyond its cell's binade");
        }
        Packed[std::size_t(i)] = std::uint32_t(code) << 24 | offset;
    }
    // The vector code takes values from 1 up to the last cell's code, as 255.
    if (Code.back() != 255 || Next.back() <= 1.0f) throw std::logic_error("sRGB table: a threshold in the last cell");
}

const TSrgbTable& SrgbTable() {
    // Initialised once even with concurrent first callers; if the constructor throws, the next
    // call tries again.
    static const TSrgbTable table;
    return table;
}

unsigned char EncodeSrgb(float linear) { return SrgbCodeOf(SrgbTable(), linear); }

void EncodeSrgbRow(const float* values, std::int32_t count, unsigned char* codes) {
    const TSrgbTable& table = SrgbTable();
    // For 19 values the kernel returns 16 and the loop below does the last 3; without AVX2 it does
    // them all.
    std::int32_t x = UseAvx2() ? EncodeSrgbRowAvx2(table, values, count, codes) : 0;
    for (; x < count; ++x) codes[x] = SrgbCodeOf(table, values[x]);
}

void EncodeSrgbBgrRow(const float* const planes[3], std::int32_t width, unsigned char* bgr) {
    const TSrgbTable& table = SrgbTable();
    std::int32_t x = UseAvx2() ? EncodeSrgbBgrRowAvx2(table, planes, width, bgr) : 0;
    for (; x < width; ++x)
        for (int c = 0; c < 3; ++c) bgr[3 * std::size_t(x) + std::size_t(2 - c)] = SrgbCodeOf(table, planes[c][x]);
}

}  // namespace morvik
