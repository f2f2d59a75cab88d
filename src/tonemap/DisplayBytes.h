// Tone-mapped values as the bytes of a 24-bit picture.
#pragma once

#include <bit>
#include <cstdint>

namespace morvik {

// Internal linkage: the AVX2 files include this header too, and an out-of-line copy compiled
// there must never stand in for the plain files' own.
namespace {

// The byte of a value: ToneMap leaves every value in [0, 255.99], and truncated each is a byte.
// Anything else still gets one: a value not >= 0 (NaN included) gives 0, one from 255 up gives 255.
inline unsigned char DisplayByte(float x) {
    if (!(x >= 0.0f)) return 0;
    if (x >= 255.0f) return 255;
    return static_cast<unsigned char>(int(x));
}

// DisplayByte for loops that are to compile to vector code: the guards are made on the bits of x,
// without branches. A set sign bit (negative numbers, -0, negative NaN) and a positive NaN give
// 0, the bits of 255 and above (+inf included) give 255, and only the values in between are
// converted. It gives DisplayByte's byte for every one of the 2^32 floats; a test checks them all.
inline unsigned char TruncateBitsToByte(float x) {
    const std::int32_t bits = std::bit_cast<std::int32_t>(x);
    const std::int32_t top = std::bit_cast<std::int32_t>(255.0f), infinity = 0x7F800000;
    const bool zero = bits < 0 || bits > infinity;
    const bool full = !zero && bits >= top;
    const float inside = std::bit_cast<float>(zero || full ? 0 : bits);
    const std::int32_t value = full ? 255 : int(inside);
    return static_cast<unsigned char>(value);
}

}  // namespace

}  // namespace morvik
