// How a load cuts the exposures into bands of rows, each decoded by a thread of its own.
#pragma once

#include <cstdint>
#include <vector>

namespace morvik {

// How a load on `threads` threads cuts each of `bandable` files of one scan (among `files`)
// into bands of rows, each decoded by a thread of its own: the first row of every band and then
// `height`. A single band ({0, height}) means that every file is decoded from the top.
std::vector<std::int32_t> DecodeBandStarts(std::int32_t height, int threads, int files, int bandable);

}  // namespace morvik
