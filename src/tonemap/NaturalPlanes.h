// What the natural tone map's stages ask of the planes they are given.
#pragma once

#include <cstdint>

#include "planes/UniversalBmp.h"

namespace morvik {

// Internal linkage: a small helper of the plain files, never compiled for AVX2 elsewhere.
namespace {

inline bool IsNaturalPlane(const TUniversalBmpBase<float>& plane, std::int32_t channels) {
    return plane.Channels == channels && plane.IsCompact() && plane.Width > 0 && plane.Height > 0 &&
           plane.Data != nullptr;
}

inline bool SameSize(const TUniversalBmpBase<float>& a, const TUniversalBmpBase<float>& b) {
    return a.Width == b.Width && a.Height == b.Height;
}

}  // namespace

}  // namespace morvik
