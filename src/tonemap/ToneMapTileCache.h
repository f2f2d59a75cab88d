// The tile bounds of the tone map's scans (ToneMapTiles.h) kept from one render to the next.
//
// The bounds of a tile are those of L, D = L - F and the colour ratios over its pixels: they
// depend on the three planes only, not on strength, gamma or the colour factors. A re-render
// after a slider move therefore finds the very bounds it measured last time, and with a cache
// it takes them from here instead of measuring them again. The scalars and the bytes are the
// same with and without a cache, since the bounds are.
//
// The key is what identifies the three planes: the data addresses of L, F and the ratios, the
// width and height, the filter object's FilteredVersion() (which changes with every write of the
// filtered plane), and whether the vector form measured them. The key trusts the addresses for
// L and the ratios: a caller that writes into L or the ratios in place, keeping their buffers,
// must call Forget() (no stage of the engine does; a load hands over new planes, and the filter
// stages change the version). Whoever owns the cache may also call Forget() whenever it
// replaces a plane, beside the key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tonemap/ToneMapTiles.h"

namespace morvik {

struct TToneMapTileKey {
    const float* L = nullptr;
    const float* F = nullptr;
    const float* Ratios = nullptr;
    std::int32_t Width = 0, Height = 0;
    std::uint64_t FilteredVersion = 0;
    bool Wide = false;

    bool operator==(const TToneMapTileKey& other) const;
};

class TToneMapTileCache {
public:
    // The bounds kept for `key`, or nullptr when the cache holds none for it.
    const std::vector<TTileBounds>* Find(const TToneMapTileKey& key) const;
    // The buffer to measure into: the cache holds nothing from here until Keep (a measure that
    // fails leaves it empty). Its storage is reused from one measure to the next.
    std::vector<TTileBounds>& StartMeasure();
    // The buffer of StartMeasure now holds the bounds of `key`'s planes.
    void Keep(const TToneMapTileKey& key);
    // Holds nothing any more.
    void Forget();
    bool Holds() const { return Valid; }

private:
    bool Valid = false;
    TToneMapTileKey Key;
    std::vector<TTileBounds> Bounds;
};

}  // namespace morvik
