// Ghost removal's first step: each rank's picture reduced to the rounded means of its
// GhostBlock x GhostBlock blocks, per channel (GhostMask.h).
//
// Stated plainly, for the block (bx, by) of a picture of compact R, G, B samples s(x, y, c):
//   n            = the pixels of the block inside the picture (GhostBlock^2 but at the right and
//                  bottom edges)
//   mean(c)      = floor((sum of s(x, y, c) over the block + n / 2) / n), a whole number
// computed in two steps per block row: the column sums S(i) = the sum over the block row's rows of
// sample i of a row (at most 4 x 255: 16 bits), then the block's sum of its columns' S.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hdr/ExposureOrder.h"

namespace morvik {

// `count` ranks (compact R, G, B of one size) into `means` (one pixel per block), on all threads;
// with `wellExposed`, each rank's number of well-exposed means (GhostWellExposed) added to it.
void GhostBlockMeans(const TSourceHdrBitmap* ranks, int count, TSourceHdrBitmap* means,
                     std::int64_t* wellExposed = nullptr);

// S(i) = sum of rows[r][i] over r < n, for samples i < `samples`.
void GhostColumnSums(const unsigned char* const* rows, int n, std::size_t samples, std::uint16_t* sums);

// The same with AVX2 from sample 0, 32 samples at a time; returns how many it did (the rest is
// left to GhostColumnSums). (GhostBlockMeansAvx2.cpp, compiled for AVX2: only where UseAvx2().)
std::size_t GhostColumnSumsAvx2(const unsigned char* const* rows, int n, std::size_t samples, std::uint16_t* sums);

}  // namespace morvik
