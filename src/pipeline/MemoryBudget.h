// What a load will ask of memory, known before anything is allocated.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace morvik {

// A load refused before it started because the picture does not fit.
class ELoadTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Peak bytes of loading `exposures` pictures of width x height and showing the result:
// the decoded exposures (3 bytes a pixel each) beside the radiance plane (12) and the
// log-intensity plane (4) while merging, or later the filter output (4), the tone-mapped
// copy (12) and the 24-bit picture (3) beside the two working planes.
std::int64_t LoadPeakBytes(std::int64_t width, std::int64_t height, int exposures);

// Bytes the system says can still be given to this process without swapping
// (MemAvailable), or -1 when it does not say.
std::int64_t AvailableMemoryBytes();

// Raises ELoadTooLarge, naming `fileName`, when a width x height picture cannot be held by the
// planes of the 32-bit data model, or when loading it would need more memory than `available`
// bytes (ignored when negative).
void CheckLoadFits(const std::string& fileName, std::int64_t width, std::int64_t height, int exposures,
                   std::int64_t available);

}  // namespace morvik
