// The extremes that the tone mapper's scans find: those of one scan over the values in storage
// order, with "not >=" for a minimum and ">" for a maximum. Without NaN that is the extreme's
// first occurrence, which also settles -0 against +0.
#pragma once

#include <cstddef>

namespace morvik {

struct Extremes {
    float lowest;
    float highest;
};

// Internal linkage: the AVX2 files include this header too (see ToneMapPixel.h).
namespace {

inline void KeepLower(float& extreme, float value) {
    if (!(value >= extreme)) extreme = value;
}

inline void KeepHigher(float& extreme, float value) {
    if (value > extreme) extreme = value;
}

// The scan carried on over v[0 .. n), in order.
inline void KeepLowerOf(float& extreme, const float* v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) KeepLower(extreme, v[i]);
}

inline void KeepHigherOf(float& extreme, const float* v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) KeepHigher(extreme, v[i]);
}

}  // namespace

}  // namespace morvik
