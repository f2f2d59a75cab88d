// Log-intensity planes made up for the filter's tests and benchmark.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "planes/UniversalBmp.h"

namespace morvik::testing {

// A one-channel compact plane holding `values` row by row.
inline void FillPlane(TUniversalBmpBase<float>& plane, int width, int height, const std::vector<float>& values) {
    plane.Allocate(width, height, 1, 0, 0);
    for (std::size_t i = 0; i < values.size(); ++i) plane.Data[i] = values[i];
}

inline void FillConstant(TUniversalBmpBase<float>& plane, int width, int height, float value) {
    FillPlane(plane, width, height, std::vector<float>(std::size_t(width) * std::size_t(height), value));
}

// Deterministic noise in [-1, 1), the same on every platform.
class Noise {
public:
    explicit Noise(std::uint32_t seed) : state_(seed * 2654435761u + 1u) {}
    float Next() {
        state_ = state_ * 1664525u + 1013904223u;
        return float(state_ >> 8) / 8388608.0f - 1.0f;
    }

private:
    std::uint32_t state_;
};

// Something like the log luminance of a photograph, about 10 EV from end to end: a sky that
// brightens towards the top, a smooth hill of light, a bright window and a dark doorway with
// hard edges, a disc, and fine texture everywhere. Sizes are relative, so any size works.
inline void FillPhotoLike(TUniversalBmpBase<float>& plane, int width, int height, std::uint32_t seed) {
    plane.Allocate(width, height, 1, 0, 0);
    Noise noise(seed);
    for (int y = 0; y < height; ++y) {
        const double fy = (y + 0.5) / height;
        for (int x = 0; x < width; ++x) {
            const double fx = (x + 0.5) / width;
            double v = -2.0 + 3.0 * (1.0 - fy) + 1.5 * std::sin(3.0 * fx + 1.0) * std::cos(2.0 * fy);
            if (fx > 0.6 && fx < 0.85 && fy > 0.15 && fy < 0.45) v += 4.5;             // window
            if (fx > 0.1 && fx < 0.3 && fy > 0.5 && fy < 0.95) v -= 2.5;               // doorway
            const double dx = fx - 0.45, dy = fy - 0.7;
            if (dx * dx + dy * dy < 0.01) v += 1.7;                                      // lamp
            v += 0.35 * std::sin(40.0 * fx) * std::sin(33.0 * fy);                      // pattern
            v += 0.06 * noise.Next();                                                    // grain
            plane.Data[std::size_t(y) * std::size_t(width) + std::size_t(x)] = float(v);
        }
    }
}

}  // namespace morvik::testing
