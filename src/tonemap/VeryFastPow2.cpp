// The power-of-two table and 1 / ln 2, both ready before main().
#include "tonemap/VeryFastPow2.h"

#include <cmath>

namespace morvik {

VeryFastPow2::VeryFastPow2() : Table(new float[TableSize]) {
    // i * 2^-16 is exact in double; the power is taken in double and rounded once to float.
    // Entries 0 .. 65535 lie in [1, 2) and so carry the biased exponent 127 that Pow2 relies on.
    for (int i = 0; i < TableSize; ++i) Table[i] = float(std::pow(2.0, double(i) * (1.0 / 65536.0)));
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
