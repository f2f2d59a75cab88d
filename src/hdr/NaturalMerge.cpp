#include "hdr/NaturalMerge.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "tonemap/NaturalToneMap.h"

namespace morvik {

namespace {

void CheckRanks(const TSourceHdrBitmap* ranks, int count, const std::vector<double>& exposures) {
    CheckOrderedExposures(ranks, count);
    if (int(exposures.size()) != count) throw std::invalid_argument("merging needs one exposure per frame");
    for (double t : exposures)
        if (!(t > 0.0) || !std::isfinite(t)) throw std::invalid_argument("relative exposures must be positive");
}

// Per rank, the radiance each sample value stands for: Linear[v] / t_k. With the hat of the
// brightest channel, this is all the merge needs to look up.
struct TMergeTables {
    std::vector<double> Radiance;  // count x 256
    double Weight[256];
};

TMergeTables TablesFor(const std::vector<double>& exposures, const TResponseCurve& response) {
    TMergeTables tables;
    tables.Radiance.resize(exposures.size() * 256);
    for (std::size_t k = 0; k < exposures.size(); ++k)
        for (std::size_t v = 0; v < 256; ++v) tables.Radiance[k * 256 + v] = response.Linear[v] / exposures[k];
    for (int v = 0; v < 256; ++v) tables.Weight[v] = HatWeight(v);
    return tables;
}

inline int Brightest(const unsigned char* px) { return std::max(px[0], std::max(px[1], px[2])); }

void MergeRow(const unsigned char* const* rows, int count, const TMergeTables& tables, std::int32_t width,
              float* out) {
    for (std::int32_t x = 0; x < width; ++x) {
        const std::size_t at = std::size_t(x) * 3;
        double r = 0.0, g = 0.0, b = 0.0, weightSum = 0.0;
        for (int k = 0; k < count; ++k) {
            const unsigned char* px = rows[k] + at;
            const double w = tables.Weight[Brightest(px)];
            if (w == 0.0) continue;
            const double* radiance = tables.Radiance.data() + std::size_t(k) * 256;
            r += w * radiance[px[0]];
            g += w * radiance[px[1]];
            b += w * radiance[px[2]];
            weightSum += w;
        }
        float* o = out + at;
        if (weightSum > 0.0) {
            o[0] = float(r / weightSum);
            o[1] = float(g / weightSum);
            o[2] = float(b / weightSum);
        } else {
            // No frame exposes the pixel well: clipped in the darkest frame means clipped in all
            // of them, and the darkest frame's value is the least wrong; otherwise the pixel is
            // black (or noise) wherever it is not clipped, and the brightest frame sees most of it.
            const int k = Brightest(rows[0] + at) >= ClipCut ? 0 : count - 1;
            const unsigned char* px = rows[k] + at;
            const double* radiance = tables.Radiance.data() + std::size_t(k) * 256;
            o[0] = float(radiance[px[0]]);
            o[1] = float(radiance[px[1]]);
            o[2] = float(radiance[px[2]]);
        }
    }
}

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
    return 0.2126 * response.Linear[px[0]] + 0.7152 * response.Linear[px[1]] + 0.0722 * response.Linear[px[2]];
}

}  // namespace

std::string ExposureSourceText(TExposureSource source, const std::vector<double>& exposures) {
    std::string text = source == TExposureSource::Given       ? "exposures: given"
                       : source == TExposureSource::Step      ? "exposures: step"
                       : source == TExposureSource::Estimated ? "exposures: estimated"
                                                              : "exposures: estimate failed for some frames, step used there";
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
    CheckRanks(ranks, count, StepExposures(count, step));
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

void NaturalMergeRanks(const TSourceHdrBitmap* ranks, int count, const std::vector<double>& exposures,
                       const TResponseCurve& response, TUniversalBmpBase<float>& radiance,
                       TUniversalBmpBase<float>* logLuminance) {
    CheckRanks(ranks, count, exposures);
    const std::int32_t width = ranks[0].Pixels.Width, height = ranks[0].Pixels.Height;
    const TMergeTables tables = TablesFor(exposures, response);
    radiance.Allocate(width, height, 3, 0, 0);
    if (logLuminance != nullptr) logLuminance->Allocate(width, height, 1, 0, 0);
    float* logs = logLuminance != nullptr ? logLuminance->Data : nullptr;
    const std::size_t rowSamples = std::size_t(width) * 3;
#pragma omp parallel
    {
        std::vector<const unsigned char*> rows(static_cast<std::size_t>(count));
#pragma omp for schedule(dynamic, 8)
        for (std::int32_t y = 0; y < height; ++y) {
            for (int k = 0; k < count; ++k) rows[std::size_t(k)] = ranks[k].Pixels.Data + std::size_t(y) * rowSamples;
            float* out = radiance.Data + std::size_t(y) * rowSamples;
            MergeRow(rows.data(), count, tables, width, out);
            if (logs == nullptr) continue;
            float* logRow = logs + std::size_t(y) * std::size_t(width);
            for (std::int32_t x = 0; x < width; ++x) logRow[x] = NaturalLogLuminanceOf(out + 3 * std::size_t(x));
        }
    }
}

std::int32_t NaturalMergeFiles(const std::vector<std::string>& names, const TNaturalMergeSettings& settings,
                               TUniversalBmpBase<float>& radiance, TNaturalMergeReport& report,
                               TUniversalBmpBase<float>* logLuminance) {
    const int count = int(names.size());
    std::unique_ptr<TSourceHdrBitmap[]> ranks(new TSourceHdrBitmap[std::size_t(std::max(count, 1))]);
    const std::int32_t result = LoadExposuresInBands(names, ranks.get());
    if (result != 0) return result;
    OrderExposures(ranks.get(), count);

    const auto start = std::chrono::steady_clock::now();
    report.ExposureSource = TExposureSource::Step;
    report.Exposures = StepExposures(count, settings.ExposureStep);
    if (int(settings.Exposures.size()) == count) {
        report.Exposures = settings.Exposures;
        report.ExposureSource = TExposureSource::Given;
    } else if (settings.EstimateExposures && count > 1) {
        report.Exposures = EstimateExposures(ranks.get(), count, CameraGammaResponse(settings.CameraGamma),
                                             settings.ExposureStep, report.ExposureSource);
    }
    report.Response = settings.Response == TResponseKind::Calibrated
                          ? CalibrateResponse(ranks.get(), count, report.Exposures, settings.CameraGamma,
                                              settings.Calibration)
                          : CameraGammaResponse(settings.CameraGamma);
    report.CalibrationSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    TUniversalBmpBase<float> merged, logs;
    NaturalMergeRanks(ranks.get(), count, report.Exposures, report.Response, merged,
                      logLuminance != nullptr ? &logs : nullptr);
    radiance.TakeOver(merged);
    if (logLuminance != nullptr) logLuminance->TakeOver(logs);
    return 0;
}

}  // namespace morvik
