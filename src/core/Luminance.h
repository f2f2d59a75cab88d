// Luminance and its logarithm, as every stage that reads or writes intensities forms them.
#pragma once

namespace morvik {

// Weights of R, G and B in the luminance Y = 0.299 R + 0.587 G + 0.114 B (applied in double).
constexpr double LumWeightR = 0.299;
constexpr double LumWeightG = 0.587;
constexpr double LumWeightB = 0.114;

// Internal linkage: files compiled for AVX2 include this header too, and an out-of-line copy
// compiled there must never stand in for the plain files' own.
namespace {
// Y of a colour: the weighted sum in double, rounded once to float.
inline float LuminanceOf(float r, float g, float b) {
    return float(LumWeightR * double(r) + LumWeightG * double(g) + LumWeightB * double(b));
}
}  // namespace

namespace detail {
// ln 2 to more digits than a double holds.
constexpr double Ln2 = 0.69314718055994530941723212145817656807;
}  // namespace detail

// The single-precision float nearest 1 / ln 2 (1.44269502): the quotient is formed in double and
// rounded to float. Intensities are log2 of luminance, formed as ln(Y) * InvLn2.
constexpr float InvLn2 = float(1.0 / detail::Ln2);

}  // namespace morvik
