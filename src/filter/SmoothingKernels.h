// One-dimensional smoothing kernels of the bilateral grid and their coefficients.
//
// The three-tap kernel runs over a batch of float lines: a base address p and six counts in float
// elements, sample k of line (i, j), for i < outerCount and j < innerCount, at p[i * outerStride +
// j * innerStride + k * step], lines filtered in place, i outer and j inner, each from 0 upward.
// The two recursive filters run over the two contiguous runs of levels of one grid cell.
#pragma once

namespace morvik {

extern const float SpatialWeightDefault;  // 0.29
extern float SpatialWeight;               // neighbour weight of the three-tap kernel in use
extern float EmaGain;                     // G = 0.5
extern float EmaPole;                     // A = 0.5
extern float EmaInputWeight;              // B = (1 - A) * G
extern float TriplePoles[3];              // p1, p2, p3
extern float TripleWeights[3];            // w1, w2, w3
extern float TripleGain;                  // h
extern float TripleInit[3];               // S_i = w_i / (1 - p_i) * h
extern float TripleInputWeights[3];       // B_i = (1 - p_i) * S_i

// Derives the dependent coefficients; runs during static initialisation of the engine.
void InitSmoothingCoefficients();

// Symmetric [s, 1 - 2s, s] kernel, renormalised at the line ends; s = SpatialWeight.
void ThreeTapSmooth(float* p, int count, int step, int innerCount, int innerStride, int outerCount,
                    int outerStride);

// Forward-backward first-order recursion along each of two lines of `count` contiguous samples,
// in place; output k stands for input position k + 1/2. `scratch` holds 2 * count floats.
void EmaSmooth(float* first, float* second, float* scratch, int count);

// Forward-backward sum of three first-order recursions, a wide bell of gain about 25.622, along
// each of two lines as EmaSmooth.
void TripleEmaSmooth(float* first, float* second, float* scratch, int count);

}  // namespace morvik
