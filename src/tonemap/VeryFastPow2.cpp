// The power-of-two table and 1 / ln 2, both ready before main().
#include "tonemap/VeryFastPow2.h"

#include <cmath>

namespace morvik {

float VeryFastPow2::Entry(int i) { return float(std::pow(2.0, double(i) * (1.0 / 65536.0))); }

VeryFastPow2::VeryFastPow2() : Table(new float[TableSize]) {
    // Entry i is 2^(i / 65536): i * 2^-16 is exact in double, the power is taken in double and
    // rounded once to float. Entries 0 .. 65535 lie in [1, 2) and so carry the biased exponent
    // 127 that Pow2 relies on.
    //
    // The table is built before main() in every program, and 131072 calls of pow took about 1 ms
    // of each start. So an entry is first taken as the product 2^(h / 256) x 2^(l / 65536) of two
    // powers from small tables (i = 256 h + l), which is within a few units in the last place of a
    // double of the power itself (as is pow's own result). Rounded to float, both give the same
    // entry unless they lie that close to a point halfway between two floats; only there is pow
    // called. (No entry of this table is that close: pow is never called, and the table is built in
    // about 0.15 ms.)
    constexpr int Low = 256, High = TableSize / Low;
    double high[High], low[Low];
    for (int h = 0; h < High; ++h) high[h] = std::pow(2.0, double(h) * (1.0 / 256.0));
    for (int l = 0; l < Low; ++l) low[l] = std::pow(2.0, double(l) * (1.0 / 65536.0));
    for (int i = 0; i < TableSize; ++i) {
        const double product = high[i / Low] * low[i % Low];
        const float entry = float(product);
        // Half the spacing of the floats around the product: entries lie in [1, 4).
        const double half = product < 2.0 ? 0x1p-24 : 0x1p-23;
        const double fromHalfway = half - std::fabs(product - double(entry));
        Table[i] = fromHalfway > 1e-15 * product ? entry : Entry(i);
    }
}

VeryFastPow2::~VeryFastPow2() {
    delete[] Table;
    Table = nullptr;
}

// Built with the highest dynamic-initialisation priority the toolchain offers, so that even a
// dynamic initialiser of another translation unit finds the table complete.
#if defined(__GNUC__)
__attribute__((init_priority(101)))
#endif
const VeryFastPow2 FastPow2;


}  // namespace morvik
