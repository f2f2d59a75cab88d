// The one-dimensional smoothing kernels of the bilateral grid and their coefficients.
//
// Every product, sum, state and scratch value of a line is a float: the build keeps fused
// multiply-add contraction off, so each operation below rounds exactly once to float32 and the
// results do not depend on the machine or on how a batch is split.
#include "filter/SmoothingKernels.h"

#include <algorithm>
#include <cstddef>

namespace morvik {

extern const float SpatialWeightDefault = 0.29f;
float SpatialWeight = 0.29f;
float EmaGain = 0.5f;
float EmaPole = 0.5f;
float EmaInputWeight = 0.0f;
float TriplePoles[3] = {0.850254f, 0.753384f, 0.612547f};
float TripleWeights[3] = {3.9f, -3.9f, 1.0f};
float TripleGain = 1.0f;
float TripleInit[3] = {0.0f, 0.0f, 0.0f};
float TripleInputWeights[3] = {0.0f, 0.0f, 0.0f};

void InitSmoothingCoefficients() {
    EmaInputWeight = (1.0f - EmaPole) * EmaGain;
    float steady[3];
    for (int i = 0; i < 3; ++i) steady[i] = TripleWeights[i] / (1.0f - TriplePoles[i]);
    for (int i = 0; i < 3; ++i) TripleInit[i] = steady[i] * TripleGain;
    for (int i = 0; i < 3; ++i) TripleInputWeights[i] = (1.0f - TriplePoles[i]) * TripleInit[i];
    SpatialWeight = SpatialWeightDefault;
}

namespace {

// Every program that links the kernels gets its coefficients before main() runs.
[[maybe_unused]] const bool CoefficientsReady = (InitSmoothingCoefficients(), true);

// Lines filtered side by side by the three-tap kernel when they are adjacent in memory.
constexpr int ThreeTapBlock = 64;

struct ThreeTapWeights {
    float s, d, e0, e1;
};

// One line, samples `step` apart: y_0 = e0 x_0 + e1 x_1, y_k = d x_k + s x_k-1 + s x_k+1, and
// y_n-1 = e0 x_n-1 + e1 x_n-2, all from the input samples. The previous input sample is held in a
// temporary, so the line is rewritten from its start in place.
void ThreeTapLine(float* x, int n, std::ptrdiff_t step, const ThreeTapWeights& w) {
    float prev = x[0];
    x[0] = w.e0 * prev + w.e1 * x[step];
    for (int k = 1; k < n - 1; ++k) {
        float* xk = x + k * step;
        const float cur = *xk;
        *xk = w.d * cur + w.s * prev + w.s * xk[step];
        prev = cur;
    }
    float* last = x + std::ptrdiff_t(n - 1) * step;
    *last = w.e0 * *last + w.e1 * prev;
}

// ThreeTapLine for `lines` (at most ThreeTapBlock) adjacent lines, sample k of line j at
// x[k * step + j], side by side: each sample gets exactly the arithmetic of ThreeTapLine; only the
// order in which the independent lines are visited differs, which lets the inner loops run over
// contiguous floats (the compiler turns them into vector code).
void ThreeTapAdjacentLines(float* x, int n, std::ptrdiff_t step, int lines, const ThreeTapWeights& w) {
    float prev[ThreeTapBlock];
    {
        float* x0 = x;
        const float* x1 = x + step;
        for (int j = 0; j < lines; ++j) {
            prev[j] = x0[j];
            x0[j] = w.e0 * prev[j] + w.e1 * x1[j];
        }
    }
    for (int k = 1; k < n - 1; ++k) {
        float* xk = x + k * step;
        const float* next = xk + step;
        for (int j = 0; j < lines; ++j) {
            const float cur = xk[j];
            xk[j] = w.d * cur + w.s * prev[j] + w.s * next[j];
            prev[j] = cur;
        }
    }
    float* last = x + std::ptrdiff_t(n - 1) * step;
    for (int j = 0; j < lines; ++j) last[j] = w.e0 * last[j] + w.e1 * prev[j];
}

}  // namespace

void ThreeTapSmooth(float* p, int count, int step, int innerCount, int innerStride, int outerCount,
                    int outerStride) {
    ThreeTapWeights w;
    w.s = SpatialWeight;
    if (w.s == 0.0f) return;
    if (count < 2) return;  // a single sample keeps all the weight of the cut kernel
    w.d = 1.0f - 2.0f * w.s;
    // The end weights renormalise the cut kernel; the ratios are formed in double and rounded
    // once (0.59154934 and 0.4084507 for s = 0.29).
    const double total = double(w.d) + double(w.s);
    w.e0 = float(double(w.d) / total);
    w.e1 = float(double(w.s) / total);
    if (innerStride == 1 && innerCount > 1) {
        // Adjacent lines (the levels of a row or column of grid cells): filter them in blocks.
        for (int i = 0; i < outerCount; ++i) {
            float* group = p + std::ptrdiff_t(i) * outerStride;
            for (int j = 0; j < innerCount; j += ThreeTapBlock) {
                ThreeTapAdjacentLines(group + j, count, step, std::min(ThreeTapBlock, innerCount - j), w);
            }
        }
        return;
    }
    for (int i = 0; i < outerCount; ++i) {
        float* group = p + std::ptrdiff_t(i) * outerStride;
        for (int j = 0; j < innerCount; ++j) ThreeTapLine(group + std::ptrdiff_t(j) * innerStride, count, step, w);
    }
}

// The recursive filters run the two lines of a call in lockstep: they are independent, so running
// them side by side changes no result but lets their recursions overlap in the processor. Line l
// is x[l][0 ... n - 1], its forward sums go to fwd[l][0 ... n - 1] in the scratch array.
// (The triple EMA grid at a radius of 2 % builds in about 125 ms on one thread this way, 170 ms
// with the lines one after the other; AMD EPYC, the fastest of 18 runs of `build/bench/bench_filter
// --benchmark_filter='BM_BuildGrid/triple:1/radius_permille:20/threads:1/'`.)
namespace {
constexpr int Lines = 2;
}

void EmaSmooth(float* first, float* second, float* scratch, int n) {
    if (n < 1) return;
    const float G = EmaGain, A = EmaPole, B = EmaInputWeight;
    float* const x[Lines] = {first, second};
    float* const fwd[Lines] = {scratch, scratch + n};
    float f[Lines], b[Lines], next[Lines];
    // Forward: f_0 = G x_0, the state of an endless run of x_0 before the line; f_k = B x_k + A f_k-1.
    for (int l = 0; l < Lines; ++l) {
        f[l] = G * x[l][0];
        fwd[l][0] = f[l];
    }
    for (int k = 1; k < n; ++k) {
        for (int l = 0; l < Lines; ++l) {
            f[l] = B * x[l][k] + A * f[l];
            fwd[l][k] = f[l];
        }
    }
    // Backward from the input samples: b_n-1 = G x_n-1, b_k = B x_k+1 + A b_k+1; y_k = f_k + b_k,
    // written from the last sample to the first, each x_k+1 held in `next` before it is overwritten.
    for (int l = 0; l < Lines; ++l) {
        next[l] = x[l][n - 1];
        b[l] = G * next[l];
        x[l][n - 1] = fwd[l][n - 1] + b[l];
    }
    for (int k = n - 2; k >= 0; --k) {
        for (int l = 0; l < Lines; ++l) {
            const float cur = x[l][k];
            b[l] = B * next[l] + A * b[l];
            x[l][k] = fwd[l][k] + b[l];
            next[l] = cur;
        }
    }
}

void TripleEmaSmooth(float* first, float* second, float* scratch, int n) {
    if (n < 1) return;
    const float p1 = TriplePoles[0], p2 = TriplePoles[1], p3 = TriplePoles[2];
    const float B1 = TripleInputWeights[0], B2 = TripleInputWeights[1], B3 = TripleInputWeights[2];
    const float S1 = TripleInit[0], S2 = TripleInit[1], S3 = TripleInit[2];
    float* const x[Lines] = {first, second};
    float* const fwd[Lines] = {scratch, scratch + n};
    float f1[Lines], f2[Lines], f3[Lines], next[Lines];
    // Forward: f_i,0 = S_i x_0, f_i,k = B_i x_k + p_i f_i,k-1; the sum f_1 + f_2 + f_3 is kept.
    for (int l = 0; l < Lines; ++l) {
        const float x0 = x[l][0];
        f1[l] = S1 * x0;
        f2[l] = S2 * x0;
        f3[l] = S3 * x0;
        fwd[l][0] = f1[l] + f2[l] + f3[l];
    }
    for (int k = 1; k < n; ++k) {
        for (int l = 0; l < Lines; ++l) {
            const float xk = x[l][k];
            f1[l] = B1 * xk + p1 * f1[l];
            f2[l] = B2 * xk + p2 * f2[l];
            f3[l] = B3 * xk + p3 * f3[l];
            fwd[l][k] = f1[l] + f2[l] + f3[l];
        }
    }
    // Backward from the input samples: b_i,n-1 = S_i x_n-1, b_i,k = B_i x_k+1 + p_i b_i,k+1;
    // y_k = forward sum + (b_1 + b_2 + b_3). The backward states reuse the forward ones' storage.
    float* b1 = f1;
    float* b2 = f2;
    float* b3 = f3;
    for (int l = 0; l < Lines; ++l) {
        next[l] = x[l][n - 1];
        b1[l] = S1 * next[l];
        b2[l] = S2 * next[l];
        b3[l] = S3 * next[l];
        x[l][n - 1] = fwd[l][n - 1] + (b1[l] + b2[l] + b3[l]);
    }
    for (int k = n - 2; k >= 0; --k) {
        for (int l = 0; l < Lines; ++l) {
            const float cur = x[l][k];
            b1[l] = B1 * next[l] + p1 * b1[l];
            b2[l] = B2 * next[l] + p2 * b2[l];
            b3[l] = B3 * next[l] + p3 * b3[l];
            x[l][k] = fwd[l][k] + (b1[l] + b2[l] + b3[l]);
            next[l] = cur;
        }
    }
}

}  // namespace morvik
