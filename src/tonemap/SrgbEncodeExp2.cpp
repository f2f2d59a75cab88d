#include "tonemap/SrgbEncodeExp2.h"

#include <bit>
#include <stdexcept>

#include "core/CpuFeatures.h"
#include "core/PolynomialLog2.h"
#include "tonemap/SrgbEncode.h"
#include "tonemap/SrgbEncodeExp2Avx2.h"

namespace morvik {

namespace {

int CodeOfExp2(const TSrgbTable& table, float z) { return SrgbCodeOf(table, PolyExp2(z)); }

// Floats in their order as numbers, as unsigned keys (for the search below: negative floats only).
std::uint32_t KeyOf(float z) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(z);
    return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
}

float FloatOfKey(std::uint32_t key) { return std::bit_cast<float>(key & 0x80000000u ? key & 0x7FFFFFFFu : ~key); }

}  // namespace

TSrgbExp2Table::TSrgbExp2Table() {
    const TSrgbTable& srgb = SrgbTable();
    // Z_k by bisection over the floats from -16 (code 0) to 0 (code 255), the code not falling.
    const std::uint32_t low = KeyOf(-16.0f), high = KeyOf(0.0f);
    if (CodeOfExp2(srgb, -16.0f) != 0 || CodeOfExp2(srgb, 0.0f) != 255)
        throw std::logic_error("sRGB of 2^z: the codes' ends are not within -16 .. 0");
    for (int k = 1; k < 256; ++k) {
        std::uint32_t below = low, at = high;  // code(below) < k <= code(at)
        while (at - below > 1) {
            const std::uint32_t middle = below + (at - below) / 2;
            (CodeOfExp2(srgb, FloatOfKey(middle)) >= k ? at : below) = middle;
        }
        Reached[std::size_t(k)] = FloatOfKey(at);
    }
    // Cell by cell in u = -z, the code at the start and the one U_k that may lie inside.
    const float width = 1.0f / float(SrgbExp2CellsPerUnit);
    for (int k = 1; k < 256; ++k) {
        const float u = -Reached[std::size_t(k)];
        if (!(u >= SrgbExp2Lowest && u < 13.0f) || (k > 1 && int(u * float(SrgbExp2CellsPerUnit)) ==
                                                                  int(-Reached[std::size_t(k) - 1] * float(SrgbExp2CellsPerUnit))))
            throw std::logic_error("sRGB of 2^z: a code's point outside the cells' range or two in one cell");
    }
    int code = 255;  // the number of U_k at or above the cell's start
    for (int i = 0; i < SrgbExp2Cells; ++i) {
        const float start = float(i) * width, end = float(i + 1) * width;
        while (code > 0 && -Reached[std::size_t(code)] < start) --code;
        std::uint32_t offset = 0xFFFFFFu;
        if (code > 0 && -Reached[std::size_t(code)] < end)
            offset = std::bit_cast<std::uint32_t>(-Reached[std::size_t(code)]) - std::bit_cast<std::uint32_t>(start);
        Packed[std::size_t(i)] = std::uint32_t(code) << 24 | offset;
    }
}

const TSrgbExp2Table& SrgbExp2Table() {
    static const TSrgbExp2Table table;
    return table;
}

void EncodeSrgbExp2Row(const float* z, std::int32_t count, unsigned char* codes) {
    const TSrgbExp2Table& table = SrgbExp2Table();
    std::int32_t x = UseAvx2() ? EncodeSrgbExp2RowAvx2(table, z, count, codes) : 0;
    for (; x < count; ++x) codes[x] = SrgbExp2CodeOf(table, z[x]);
}

}  // namespace morvik
