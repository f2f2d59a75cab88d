// The half floats of radiance samples eight at a time with AVX2 and F16C.
#pragma once

#include <cstdint>

namespace morvik {

// HalfOfSample of the first samples of `samples`, in whole groups of eight, into `halves`: the
// same bits. Returns how many it did. Only where UseAvx2() holds and the processor has F16C.
std::int32_t HalvesOfSamplesAvx2(const float* samples, std::int32_t count, std::uint16_t* halves);

}  // namespace morvik
