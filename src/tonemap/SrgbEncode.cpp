#include "tonemap/SrgbEncode.h"

#include <cmath>

#include "core/CpuFeatures.h"
#include "tonemap/NaturalToneMap.h"
#include "tonemap/SrgbEncodeAvx2.h"

namespace morvik {

namespace {

double SrgbDecode(double y) { return y <= 0.04045 ? y / 12.92 : std::pow((y + 0.055) / 1.055, 2.4); }

}  // namespace

TSrgbTable::TSrgbTable() {
    std::array<float, 256> threshold{};
    for (int k = 1; k < 256; ++k) threshold[std::size_t(k)] = float(SrgbDecode((double(k) - 0.5) / 255.0));
    int code = 0;
    for (int i = 0; i < SrgbCells; ++i) {
        const float start = float(i) / float(SrgbCells), end = float(i + 1) / float(SrgbCells);
        while (code < 255 && threshold[std::size_t(code) + 1] <= start) ++code;
        Code[std::size_t(i)] = static_cast<unsigned char>(code);
        Code32[std::size_t(i)] = code;
        Next[std::size_t(i)] = code < 255 && threshold[std::size_t(code) + 1] < end ? threshold[std::size_t(code) + 1] : 2.0f;
    }
}

const TSrgbTable& SrgbTable() {
    static const TSrgbTable table;
    return table;
}

unsigned char EncodeSrgb(float linear) { return SrgbCodeOf(SrgbTable(), linear); }

void EncodeSrgbRow(const float* values, std::int32_t count, unsigned char* codes) {
    const TSrgbTable& table = SrgbTable();
    std::int32_t x = UseAvx2() ? EncodeSrgbRowAvx2(table.Code32.data(), table.Next.data(), values, count, codes) : 0;
    for (; x < count; ++x) codes[x] = SrgbCodeOf(table, values[x]);
}

}  // namespace morvik
