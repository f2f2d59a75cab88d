// Table-driven power of two for the tone mapper's inner loop, and the constant 1 / ln 2.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/Luminance.h"  // InvLn2, which the tone mapper uses beside the table

namespace morvik {

class VeryFastPow2 {
public:
    static constexpr int TableSize = 131072;  // 2^17 entries: 2^(i / 65536) for i = 0 .. 131071

    VeryFastPow2();
    ~VeryFastPow2();
    VeryFastPow2(const VeryFastPow2&) = delete;
    VeryFastPow2& operator=(const VeryFastPow2&) = delete;

    // 2^e for 0 <= e < 128, with the exponent cut down to a multiple of 1/65536. Never reads
    // outside the table whatever e is (the index is masked to 16 bits).
    float Pow2(float e) const {
        float s = e * 65536.0f;
        // Outside the domain the result is meaningless but must stay defined: keep the
        // conversion to an integer within range (NaN and negatives count as 0).
        if (!(s >= 0.0f)) s = 0.0f;
        if (s > 4294967040.0f) s = 4294967040.0f;
        const std::uint32_t n = std::uint32_t(s);
        const std::uint32_t f = n & 0xFFFFu;
        const std::uint32_t k = (n >> 16) & 0xFFu;
        std::uint32_t bits;
        std::memcpy(&bits, &Table[f], sizeof bits);
        bits += k << 23;
        float result;
        std::memcpy(&result, &bits, sizeof result);
        return result;
    }

    // Table[i]: 2^(i / 65536) taken in double and rounded once to float.
    static float Entry(int i);

    float* Table = nullptr;
};

// The one instance, built during static initialisation of any program that links the engine.
extern const VeryFastPow2 FastPow2;

inline float Pow2(float e) { return FastPow2.Pow2(e); }

}  // namespace morvik
