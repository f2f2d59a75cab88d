// The relative exposures of a bracket's frames for the natural merge: the step's powers, or
// measured from the pixels that neighbouring frames both expose well.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "core/Rec709.h"
#include "hdr/NaturalMerge.h"
#include "hdr/NaturalRanks.h"

namespace morvik {

namespace {

// The lattice of the exposure estimate: about this many points, whatever the picture size.
constexpr double EstimatePoints = 262144.0;
constexpr int WellLow = 20, WellHigh = 235;
constexpr std::size_t LeastPairs = 100;

bool WellExposed(const unsigned char* px) {
    for (int c = 0; c < 3; ++c)
        if (px[c] < WellLow || px[c] > WellHigh) return false;
    return true;
}

double LinearLuminance(const unsigned char* px, const TResponseCurve& response) {
    return NaturalLumR * response.Linear[px[0]] + NaturalLumG * response.Linear[px[1]] + NaturalLumB * response.Linear[px[2]];
}

}  // namespace

std::string ExposureSourceText(TExposureSource source, const std::vector<double>& exposures) {
    const char* what = source == TExposureSource::Given       ? "exposures: given"
                       : source == TExposureSource::Step      ? "exposures: step"
                       : source == TExposureSource::Estimated ? "exposures: estimated"
                                                              : "exposures: estimate failed for some frames, step used there";
    return what + ExposureRatiosText(exposures);
}

std::string ExposureRatiosText(const std::vector<double>& exposures) {
    std::string text;
    for (std::size_t k = 1; k < exposures.size(); ++k) {
        char ratio[48];
        std::snprintf(ratio, sizeof ratio, "%s%.2f", k == 1 ? ", ratios " : " ", exposures[k] / exposures[k - 1]);
        text += ratio;
    }
    return text;
}

std::vector<double> StepExposures(int count, float step) {
    std::vector<double> exposures(std::size_t(std::max(count, 0)));
    for (int k = 0; k < count; ++k) exposures[std::size_t(k)] = std::pow(double(step), double(k));
    return exposures;
}

std::vector<double> EstimateExposures(const TSourceHdrBitmap* ranks, int count, const TResponseCurve& response,
                                      float step, TExposureSource& source) {
    CheckNaturalRanks(ranks, count, StepExposures(count, step));
    std::vector<double> exposures(std::size_t(count), 1.0);
    source = TExposureSource::Estimated;
    const std::int32_t width = ranks[0].Pixels.Width, height = ranks[0].Pixels.Height;
    const std::int32_t spacing =
        std::max<std::int32_t>(1, std::int32_t(std::sqrt(double(width) * double(height) / EstimatePoints)));
    const std::int32_t rows = (height + spacing - 1) / spacing;
    for (int k = 0; k + 1 < count; ++k) {
        const TUniversalBmpBase<unsigned char>& dark = ranks[k].Pixels;
        const TUniversalBmpBase<unsigned char>& bright = ranks[k + 1].Pixels;
        // Rows of the lattice in parallel, joined in row order: the same list, so the same
        // median, for any number of threads.
        std::vector<std::vector<double>> found(static_cast<std::size_t>(rows));
#pragma omp parallel for schedule(dynamic, 16)
        for (std::int32_t j = 0; j < rows; ++j) {
            const std::int32_t y = j * spacing;
            for (std::int32_t x = 0; x < width; x += spacing) {
                const unsigned char* a = dark.Pixel(x, y);
                const unsigned char* b = bright.Pixel(x, y);
                if (!WellExposed(a) || !WellExposed(b)) continue;
                found[std::size_t(j)].push_back(std::log(LinearLuminance(b, response) / LinearLuminance(a, response)));
            }
        }
        std::vector<double> ratios;
        for (const auto& row : found) ratios.insert(ratios.end(), row.begin(), row.end());
        double ratio = double(step);
        if (ratios.size() >= LeastPairs) {
            const auto middle = ratios.begin() + std::ptrdiff_t(ratios.size() / 2);
            std::nth_element(ratios.begin(), middle, ratios.end());
            ratio = std::exp(*middle);
        }
        // A ratio below one would put the frames out of the order their brightness gave them.
        if (ratios.size() < LeastPairs || !(ratio > 1.0)) {
            ratio = double(step);
            source = TExposureSource::EstimateFellBack;
        }
        exposures[std::size_t(k) + 1] = exposures[std::size_t(k)] * ratio;
    }
    return exposures;
}

}  // namespace morvik
