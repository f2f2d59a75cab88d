// How a load that only decodes (nothing merges beside the decoders) shares the rows of its files
// among its threads.
#pragma once

#include <cstdint>
#include <vector>

namespace morvik {

// Rows [First, End) of file File, decoded by one decoder of their own.
struct TDecodePiece {
    int File = 0;
    std::int32_t First = 0, End = 0;
};

// Each thread's pieces, in the order it decodes them, so that the threads finish together: the
// files laid end to end (those that cannot be cut first) and cut into `threads` runs of equal cost, where decoding a piece costs
// its rows plus half of the rows above it (which its decoder has to entropy-decode first). Only a
// file whose `bandable` entry is set is cut; cuts fall on multiples of 16 rows, and no piece of a
// cut file is shorter than 64 rows. Every row of every file is in exactly one piece. Threads
// without work get no pieces.
std::vector<std::vector<TDecodePiece>> ShareDecoding(std::int32_t height, int threads, const std::vector<bool>& bandable);

}  // namespace morvik
