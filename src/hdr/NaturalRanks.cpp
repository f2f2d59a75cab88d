/*
 * Refuses unusable input by throwing at the first failed check: the ranks, then the number of
 * exposures, then their values.
 */
#include "hdr/NaturalRanks.h"

#include <cmath>
#include <stdexcept>

namespace morvik {

void CheckNaturalRanks(const TSourceHdrBitmap* ranks, int count, const std::vector<double>& exposures) {
    CheckOrderedExposures(ranks, count);
    if (int(exposures.size()) != count) throw std::invalid_argument("merging needs one exposure per frame");
    // Negated, so that NaN fails too.
    for (double t : exposures)
        if (!(t > 0.0) || !std::isfinite(t)) throw std::invalid_argument("relative exposures must be positive");
}

}  // namespace morvik
