// The extremes that the tone mapper's scans find: those of one scan over the values in storage
// order, with "not >=" for a minimum and ">" for a maximum. Without NaN that is the extreme's
// first occurrence, which also settles -0 against +0.
#pragma once

#include <cstddef>
#include <limits>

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

// What KeepLower (KeepHigher) leaves after scanning v[0 .. n) in order from +inf (-inf).
inline float LowestOf(const float* v, std::size_t n) {
    float lowest = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < n; ++i) KeepLower(lowest, v[i]);
    return lowest;
}

inline float HighestOf(const float* v, std::size_t n) {
    float highest = -std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < n; ++i) KeepHigher(highest, v[i]);
    return highest;
}

}  // namespace

}  // namespace morvik
