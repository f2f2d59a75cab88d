// Decoding the exposures into small rings of rows and merging every row as soon as each picture
// has delivered it, so that no decoded picture is ever held whole.
#pragma once

#include <cstdint>
#include <vector>

#include "hdr/ExposureHeaders.h"
#include "hdr/ExposureOrder.h"
#include "hdr/MergeRow.h"

namespace morvik {

enum class TRingOutcome {
    Merged,      // the planes hold the merge in the ranks of the whole pictures
    WrongGuess,  // merged in ranks guessed from the first rows, which the whole pictures did not confirm
    Failed,      // a decoder raised an error or found damaged data, or memory ran out
};

// Decodes the files (all usable: headers.AllUsable()) and merges them into `out` (compact R, G,
// B of the files' size) and, with `intensity` given, colour ratios and log2 luminance, as
// DecodeAndMerge does, but through rings of a few hundred rows per file and band instead of whole
// pictures. The ranks are `known` when given, else guessed from the brightness keys of the first
// rows. `ranks` receives the ranks by the keys of the whole pictures (Merged and WrongGuess). Only
// with Merged are the planes those of decoding everything, ordering and merging; otherwise they
// are undefined and the caller has to decode again (with the ranks now known, or whole pictures,
// which report what went wrong). Identical planes on any number of threads.
TRingOutcome MergeInRings(THeaders& headers, const TRankTables& tables, float* out, float* intensity,
                          const std::vector<int>* known, std::vector<int>& ranks);

}  // namespace morvik
