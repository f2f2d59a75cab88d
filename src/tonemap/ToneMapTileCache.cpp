// The tile bounds kept across renders: the key's comparison and the cache's states.
#include "tonemap/ToneMapTileCache.h"

namespace morvik {

bool TToneMapTileKey::operator==(const TToneMapTileKey& other) const {
    return L == other.L && F == other.F && Ratios == other.Ratios && Width == other.Width &&
           Height == other.Height && FilteredVersion == other.FilteredVersion && Wide == other.Wide;
}

const std::vector<TTileBounds>* TToneMapTileCache::Find(const TToneMapTileKey& key) const {
    return Valid && Key == key ? &Bounds : nullptr;
}

std::vector<TTileBounds>& TToneMapTileCache::StartMeasure() {
    Valid = false;
    return Bounds;
}

void TToneMapTileCache::Keep(const TToneMapTileKey& key) {
    Key = key;
    Valid = true;
}

void TToneMapTileCache::Forget() { Valid = false; }

}  // namespace morvik
