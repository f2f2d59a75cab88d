// The one-dimensional smoothing kernels of the bilateral grid and their coefficients.
//
// Every product, sum, state and scratch value of a line is a float: the build keeps fused
// multiply-add contraction off, so each operation below rounds exactly once to float32 and the
// results do not depend on the machine or on how a batch is split.
#include "filter/SmoothingKernels.h"

#include <algorithm>
#include <cstddef>

#include "filter/FilterInternals.h"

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

// One line, samples `step` apart. The previous input sample is held in a temporary, so the
// line is rewritten from its start in place.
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

// `lines` (at most ThreeTapBlock) adjacent lines: sample k of line j at x[k * step + j]. Each
// sample gets exactly the arithmetic of ThreeTapLine; only the order in which independent lines
// are visited differs, which lets the inner loops run over contiguous floats.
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

// The recursive filters run N lines in lockstep (N = 1 for the batches; the grid's pair of
// weight and value runs of a cell for N = 2): the lines are independent, so running them side by
// side changes no result but lets their recursions overlap in the processor. Line l has its
// samples `step` apart from x[l] and its forward sums in scratch + l * n.
template <int N>
void EmaLines(float* const* x, float* scratch, int n, std::ptrdiff_t step) {
    const float G = EmaGain, A = EmaPole, B = EmaInputWeight;
    const std::ptrdiff_t last = std::ptrdiff_t(n - 1) * step;
    float f[N], b[N], next[N];
    // Forward: the state starts as if the first sample had been repeated forever before it.
    for (int l = 0; l < N; ++l) {
        f[l] = G * x[l][0];
        scratch[l * n] = f[l];
    }
    for (int k = 1; k < n; ++k) {
        for (int l = 0; l < N; ++l) {
            f[l] = B * x[l][k * step] + A * f[l];
            scratch[l * n + k] = f[l];
        }
    }
    // Backward, from the input samples: each x[k + 1] is held before it is overwritten.
    for (int l = 0; l < N; ++l) {
        next[l] = x[l][last];
        b[l] = G * next[l];
        x[l][last] = scratch[l * n + n - 1] + b[l];
    }
    for (int k = n - 2; k >= 0; --k) {
        for (int l = 0; l < N; ++l) {
            float* xk = x[l] + k * step;
            const float cur = *xk;
            b[l] = B * next[l] + A * b[l];
            *xk = scratch[l * n + k] + b[l];
            next[l] = cur;
        }
    }
}

template <int N>
void TripleEmaLines(float* const* x, float* scratch, int n, std::ptrdiff_t step) {
    const float p1 = TriplePoles[0], p2 = TriplePoles[1], p3 = TriplePoles[2];
    const float B1 = TripleInputWeights[0], B2 = TripleInputWeights[1], B3 = TripleInputWeights[2];
    const float S1 = TripleInit[0], S2 = TripleInit[1], S3 = TripleInit[2];
    const std::ptrdiff_t last = std::ptrdiff_t(n - 1) * step;
    float f1[N], f2[N], f3[N], next[N];
    for (int l = 0; l < N; ++l) {
        const float x0 = x[l][0];
        f1[l] = S1 * x0;
        f2[l] = S2 * x0;
        f3[l] = S3 * x0;
        scratch[l * n] = f1[l] + f2[l] + f3[l];
    }
    for (int k = 1; k < n; ++k) {
        for (int l = 0; l < N; ++l) {
            const float xk = x[l][k * step];
            f1[l] = B1 * xk + p1 * f1[l];
            f2[l] = B2 * xk + p2 * f2[l];
            f3[l] = B3 * xk + p3 * f3[l];
            scratch[l * n + k] = f1[l] + f2[l] + f3[l];
        }
    }
    // The backward states reuse the forward ones' storage.
    float* b1 = f1;
    float* b2 = f2;
    float* b3 = f3;
    for (int l = 0; l < N; ++l) {
        next[l] = x[l][last];
        b1[l] = S1 * next[l];
        b2[l] = S2 * next[l];
        b3[l] = S3 * next[l];
        x[l][last] = scratch[l * n + n - 1] + (b1[l] + b2[l] + b3[l]);
    }
    for (int k = n - 2; k >= 0; --k) {
        for (int l = 0; l < N; ++l) {
            float* xk = x[l] + k * step;
            const float cur = *xk;
            b1[l] = B1 * next[l] + p1 * b1[l];
            b2[l] = B2 * next[l] + p2 * b2[l];
            b3[l] = B3 * next[l] + p3 * b3[l];
            *xk = scratch[l * n + k] + (b1[l] + b2[l] + b3[l]);
            next[l] = cur;
        }
    }
}

template <typename LineFn>
void ForEachLine(float* p, int innerCount, int innerStride, int outerCount, int outerStride, LineFn&& line) {
    for (int i = 0; i < outerCount; ++i) {
        float* group = p + std::ptrdiff_t(i) * outerStride;
        for (int j = 0; j < innerCount; ++j) line(group + std::ptrdiff_t(j) * innerStride);
    }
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
    ForEachLine(p, innerCount, innerStride, outerCount, outerStride,
                [&](float* line) { ThreeTapLine(line, count, step, w); });
}

void EmaSmooth(float* p, float* scratch, int count, int step, int innerCount, int innerStride, int outerCount,
               int outerStride) {
    if (count < 1) return;
    ForEachLine(p, innerCount, innerStride, outerCount, outerStride,
                [&](float* line) { EmaLines<1>(&line, scratch, count, step); });
}

void TripleEmaSmooth(float* p, float* scratch, int count, int step, int innerCount, int innerStride,
                     int outerCount, int outerStride) {
    if (count < 1) return;
    ForEachLine(p, innerCount, innerStride, outerCount, outerStride,
                [&](float* line) { TripleEmaLines<1>(&line, scratch, count, step); });
}

void RecursiveSmoothPair(float* first, float* second, float* scratch, int count, bool tripleEma) {
    if (count < 1) return;
    float* const lines[2] = {first, second};
    if (tripleEma) {
        TripleEmaLines<2>(lines, scratch, count, 1);
    } else {
        EmaLines<2>(lines, scratch, count, 1);
    }
}

}  // namespace morvik
