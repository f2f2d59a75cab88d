// The block means of ghost removal, as GhostBlockMeans.h states them.
#include "hdr/GhostBlockMeans.h"

#include <algorithm>
#include <type_traits>
#include <vector>

#include "core/CpuFeatures.h"
#include "hdr/GhostMask.h"

namespace morvik {

// The sum is narrowed to 16 bits only at the end, which loses nothing while n x 255 fits: four
// rows give at most 1020.
void GhostColumnSums(const unsigned char* const* rows, int n, std::size_t samples, std::uint16_t* sums) {
    for (std::size_t i = 0; i < samples; ++i) {
        unsigned sum = 0;
        for (int r = 0; r < n; ++r) sum += rows[r][i];
        sums[i] = static_cast<std::uint16_t>(sum);
    }
}

void GhostBlockMeans(const TSourceHdrBitmap* ranks, int count, TSourceHdrBitmap* means, std::int64_t* wellExposed) {
    const std::int32_t width = ranks[0].Pixels.Width, height = ranks[0].Pixels.Height;
    // Rounded up so that leftover columns and rows get a block too: with blocks of 4, a width of
    // 10 gives bw 3 but only 2 whole blocks.
    const std::int32_t bw = (width + GhostBlock - 1) / GhostBlock, bh = (height + GhostBlock - 1) / GhostBlock;
    for (int k = 0; k < count; ++k) means[k].Pixels.Allocate(bw, bh, 3, 0, 0);
    const std::size_t samples = std::size_t(width) * 3;
    const std::int32_t whole = width / GhostBlock;  // blocks of GhostBlock columns
    const bool avx2 = UseAvx2();
#pragma omp parallel num_threads(GhostThreads())
    {
        // Scratch of each thread's own; a pass for one by and k writes only row by of means[k], so
        // the threads never share an output row.
        std::vector<std::uint16_t> sums(samples);
        std::vector<std::int64_t> well(std::size_t(count), 0);
        const unsigned char* rows[GhostBlock];
#pragma omp for schedule(dynamic, 16) nowait
        for (std::int32_t by = 0; by < bh; ++by)
            for (int k = 0; k < count; ++k) {
                // The last block row may be short: a height of 10 with blocks of 4 leaves n = 2 at
                // by = 2, and only rows[0] and rows[1] are then set and read.
                const std::int32_t y0 = by * GhostBlock, n = std::min(height, y0 + GhostBlock) - y0;
                for (int r = 0; r < n; ++r) rows[r] = ranks[k].Pixels.Row(y0 + r);
                // AVX2 stops at a multiple of 32 samples: of the 45 in a row 15 pixels wide it
                // does 32, and the plain loop adds the other 13 through pointers moved on by
                // `done`.
                const std::size_t done = avx2 ? GhostColumnSumsAvx2(rows, n, samples, sums.data()) : 0;
                if (done < samples) {
                    const unsigned char* rest[GhostBlock];
                    for (int r = 0; r < n; ++r) rest[r] = rows[r] + done;
                    GhostColumnSums(rest, n, samples - done, sums.data() + done);
                }
                unsigned char* out = means[k].Pixels.Row(by);
                // Whole blocks: a divisor known to the compiler where the block row is whole too.
                const auto means = [&](auto full) {
                    for (std::int32_t bx = 0; bx < whole; ++bx) {
                        const std::uint16_t* s = sums.data() + std::size_t(bx) * (3 * GhostBlock);
                        for (int c = 0; c < 3; ++c) {
                            unsigned sum = 0;
                            for (int i = 0; i < GhostBlock; ++i) sum += s[3 * i + c];
                            // Half the divisor is added first, so the division rounds to nearest
                            // with halves going up: 1000 over 16 pixels is 62.5, and 1008 / 16
                            // gives 63.
                            out[std::size_t(bx) * 3 + std::size_t(c)] =
                                static_cast<unsigned char>((sum + unsigned(full) / 2) / unsigned(full));
                        }
                    }
                };
                if (n == GhostBlock)
                    means(std::integral_constant<int, GhostBlock * GhostBlock>());
                else
                    means(n * GhostBlock);
                // Runs at most once, for the narrow block at the right edge; x0 is below width
                // there, so m is at least 1.
                for (std::int32_t bx = whole; bx < bw; ++bx) {
                    const std::int32_t x0 = bx * GhostBlock, x1 = std::min(width, x0 + GhostBlock);
                    const int m = n * (x1 - x0);
                    for (int c = 0; c < 3; ++c) {
                        unsigned sum = 0;
                        for (std::int32_t x = x0; x < x1; ++x) sum += sums[std::size_t(x) * 3 + std::size_t(c)];
                        out[std::size_t(bx) * 3 + std::size_t(c)] = static_cast<unsigned char>((sum + unsigned(m / 2)) / unsigned(m));
                    }
                }
                if (wellExposed != nullptr)
                    for (std::int32_t bx = 0; bx < bw; ++bx) well[std::size_t(k)] += GhostWellExposed(out + std::size_t(bx) * 3) ? 1 : 0;
            }
        // Each thread adds its counts once, when its share of the rows is done. They go on top of
        // what the array holds, so the caller must zero it first.
        if (wellExposed != nullptr) {
#pragma omp critical
            for (int k = 0; k < count; ++k) wellExposed[k] += well[std::size_t(k)];  // whole numbers: any order
        }
    }
}

}  // namespace morvik
