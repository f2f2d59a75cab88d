// The exact bilateral filter, pixel by pixel: the reference that the fast grid is measured
// against. Gaussian spatial kernel of sigma Radius pixels cut to a disc of five sigmas, Gaussian
// range kernel of sigma RangeSigma EV.
//
// Each output pixel is the same sequence of float operations as a plain double loop over its
// window would give; rows are independent and are computed in parallel.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "filter/BilateralFilteredIntensity.h"
#include "planes/FloatErrors.h"

namespace morvik {

namespace {

// Range exponents above this give a weight that rounds to zero in float: exp(-110) is far below
// half the smallest float subnormal, and the spatial weight is at most 1.
constexpr double NegligibleExponent = 110.0;

// exp(-x^2 / 2), the square and the exponential in double.
inline double Gaussian(float x) {
    const double xd = x;
    return std::exp(-(xd * xd) / 2.0);
}

// Spatial weights depend only on the offsets' magnitudes; offsets beyond the image never
// occur, so the table covers one quadrant clipped to the image. It is made before the output
// plane is sized, so that running out of memory for it changes nothing either.
struct TSpatialTable {
    std::int64_t Reach = 0;  // window half-width, five sigmas
    std::size_t Width = 0;
    std::vector<float> Weights;

    template <typename Opening>
    explicit TSpatialTable(const Opening& opening) {
        const std::int64_t width = opening.SrcWidth, height = opening.SrcHeight;
        Reach = 5 * std::int64_t(opening.Radius);
        const float q = 1.0f / float(opening.Radius);
        const std::int64_t reachX = std::min(Reach, width - 1), reachY = std::min(Reach, height - 1);
        Width = std::size_t(reachX + 1);
        Weights.resize(Width * std::size_t(reachY + 1));
        for (std::int64_t dw = 0; dw <= reachY; ++dw) {
            for (std::int64_t du = 0; du <= reachX; ++du) {
                // The offsets as floats, their squares summed and the root taken in double.
                const double fu = float(du), fw = float(dw);
                const float d = float(std::sqrt(fu * fu + fw * fw) * double(q));
                Weights[std::size_t(dw) * Width + std::size_t(du)] = d > 5.0f ? 0.0f : float(Gaussian(d));
            }
        }
    }
};

// Every pixel of rows 0 .. height - 1 into `out`, rows in parallel. With `progress`, each
// finished row is counted there, and once a stop is requested the rows not yet begun are left
// unwritten; returns false then.
bool FilterRows(const float* pixels, std::int64_t width, std::int64_t height, const TSpatialTable& table,
                float invRangeSigma, float* out, TWorkProgress* progress) {
    const std::int64_t reach = table.Reach;
    const std::vector<float>& spatial = table.Weights;
    const std::size_t tableWidth = table.Width;
#pragma omp parallel for schedule(dynamic, 1)
    for (std::int64_t y = 0; y < height; ++y) {
        if (progress != nullptr && progress->StopWanted()) continue;
        const std::int64_t top = std::max<std::int64_t>(0, y - reach);
        const std::int64_t bottom = std::min(height - 1, y + reach);
        for (std::int64_t x = 0; x < width; ++x) {
            const float m = pixels[y * width + x];
            const std::int64_t left = std::max<std::int64_t>(0, x - reach);
            const std::int64_t right = std::min(width - 1, x + reach);
            float sumV = 0.0f, sumW = 0.0f;
            for (std::int64_t w = top; w <= bottom; ++w) {
                const float* row = pixels + w * width;
                const float* ws = spatial.data() + std::size_t(w > y ? w - y : y - w) * tableWidth;
                for (std::int64_t u = left; u <= right; ++u) {
                    const float v = row[u];
                    const float spatialWeight = ws[u > x ? u - x : x - u];
                    const float diff = v - m;
                    const float t = diff * invRangeSigma;
                    const double td = t;
                    const double exponent = td * td / 2.0;
                    // A weight that rounds to zero leaves both sums exactly as they are, as long
                    // as v times it is a zero too (v finite) and nothing is NaN.
                    if ((spatialWeight == 0.0f || exponent > NegligibleExponent) && std::isfinite(v) &&
                        !std::isnan(exponent)) {
                        continue;
                    }
                    const double wr = std::exp(-exponent);
                    const float weight = float(double(spatialWeight) * wr);
                    sumW = sumW + weight;
                    // The product and the sum in double, rounded once.
                    sumV = float(double(sumV) + double(v) * double(weight));
                }
            }
            out[y * width + x] = sumV / sumW;
        }
        if (progress != nullptr) progress->Advance();
    }
    return progress == nullptr || !progress->StopWanted();
}

}  // namespace

// The spatial distance is measured in sigmas, 1 / Radius per pixel: a radius of 0 is a
// division by zero. It is reported before anything of the object changes, so the plane and
// the fields of the last run stay as they were (a render that follows shows that run).
void BilateralFilteredIntensity::ExactBilateral(const TUniversalBmpBase<float>& source) {
    const TOpening opening = OpeningFor(source, nullptr);
    if (opening.Radius == 0) RaiseZeroDivide();
    // A negative radius leaves every window empty and every pixel 0 / 0.
    if (opening.Radius < 0) RaiseInvalidOp();
    const TSpatialTable table(opening);
    Adopt(opening);
    FilteredChanged();
    FilterRows(source.Data, opening.SrcWidth, opening.SrcHeight, table, InvRangeSigma, Filtered.Data, nullptr);
}

bool BilateralFilteredIntensity::ExactBilateralInto(const TUniversalBmpBase<float>& source,
                                                    TUniversalBmpBase<float>& result, TWorkProgress& progress) const {
    const TOpening opening = OpeningFor(source, nullptr);
    if (opening.Radius == 0) RaiseZeroDivide();
    if (opening.Radius < 0) RaiseInvalidOp();
    const TSpatialTable table(opening);
    result.Allocate(opening.SrcWidth, opening.SrcHeight, 1, 0, 0);
    progress.Start(opening.SrcHeight);
    return FilterRows(source.Data, opening.SrcWidth, opening.SrcHeight, table, opening.InvRangeSigma, result.Data,
                      &progress);
}

void BilateralFilteredIntensity::AdoptExactResult(const TUniversalBmpBase<float>& source,
                                                  const TUniversalBmpBase<float>& result) {
    const TOpening opening = OpeningFor(source, nullptr);
    if (result.Width != opening.SrcWidth || result.Height != opening.SrcHeight || result.Channels != 1)
        throw std::invalid_argument("the exact result is not of the source's size");
    Adopt(opening);
    FilteredChanged();
    std::memcpy(Filtered.Data, result.Data, Filtered.ByteCount());
}

}  // namespace morvik
