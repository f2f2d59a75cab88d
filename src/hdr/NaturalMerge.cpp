#include "hdr/NaturalMerge.h"

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>

#include "core/CpuFeatures.h"
#include "core/PolynomialLog2.h"
#include "core/Rec709.h"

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

// Pixels [from, to) of one row of the merge, `rows[k]` the row of rank k, into `out` (the row's
// R, G, B floats).
void MergeRow(const unsigned char* const* rows, int count, const TMergeTables& tables, std::int32_t from,
              std::int32_t to, float* out) {
    for (std::int32_t x = from; x < to; ++x) {
        const std::size_t at = std::size_t(x) * 3;
        double r = 0.0, g = 0.0, b = 0.0, weightSum = 0.0;
        for (int k = 0; k < count; ++k) {
            const unsigned char* px = rows[k] + at;
            const double w = tables.Weight[Brightest(px)];
            if (w == 0.0) continue;  // adding 0 x radiance would change no sum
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

// The samples of channel c of four pixels (12 bytes at p) in 32-bit lanes.
__attribute__((target("avx2"))) inline __m128i Channel(__m128i pixels, int c) {
    const __m128i take = _mm_setr_epi8(char(c), -1, -1, -1, char(c + 3), -1, -1, -1, char(c + 6), -1, -1, -1,
                                       char(c + 9), -1, -1, -1);
    return _mm_shuffle_epi8(pixels, take);
}

// Four table entries at the indices of four 32-bit lanes (the masked form, whose source operand is
// given: the plain one leaves it to the compiler, which warns about it).
__attribute__((target("avx2"))) inline __m256d Gather(const double* table, __m128i index) {
    return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), table, index, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8);
}

// Four pixels' R, G, B (one vector per channel) stored as R, G, B, R, G, B, ...
__attribute__((target("avx2"))) inline void StoreInterleaved(__m128 r, __m128 g, __m128 b, float* out) {
    const __m128 low = _mm_unpacklo_ps(r, g), high = _mm_unpackhi_ps(r, g);  // r0 g0 r1 g1, r2 g2 r3 g3
    const __m128 b0r1 = _mm_shuffle_ps(b, low, _MM_SHUFFLE(2, 2, 0, 0));    // b0 b0 r1 r1
    const __m128 g1b1 = _mm_shuffle_ps(low, b, _MM_SHUFFLE(1, 1, 3, 3));    // g1 g1 b1 b1
    const __m128 b2g3 = _mm_shuffle_ps(b, high, _MM_SHUFFLE(3, 2, 3, 2));   // b2 b3 r3 g3
    _mm_storeu_ps(out, _mm_shuffle_ps(low, b0r1, _MM_SHUFFLE(2, 0, 1, 0)));      // r0 g0 b0 r1
    _mm_storeu_ps(out + 4, _mm_shuffle_ps(g1b1, high, _MM_SHUFFLE(1, 0, 2, 0))); // g1 b1 r2 g2
    _mm_storeu_ps(out + 8, _mm_shuffle_ps(b2g3, b2g3, _MM_SHUFFLE(1, 3, 2, 0))); // b2 r3 g3 b3
}

// MergeRow four pixels at a time with AVX2, the same double operations per pixel in the same
// order (a weight of 0 adds exact zeros, as the scalar loop's skip leaves the sums), the table
// entries gathered. Returns the first pixel it left to MergeRow.
// (24 MP of three frames on one thread of this 15-core machine: about 300 ms scalar, 170 ms so.)
__attribute__((target("avx2"))) std::int32_t MergeRowAvx2(const unsigned char* const* rows, int count,
                                                          const TMergeTables& tables, std::int32_t width, float* out) {
    std::int32_t x = 0;
    // Each step reads 16 bytes from 3 x: at least 4 bytes beyond the four pixels must exist.
    for (; x + 6 <= width; x += 4) {
        const std::size_t at = std::size_t(x) * 3;
        __m256d sum[3] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
        __m256d weightSum = _mm256_setzero_pd();
        __m128i samples[2][3] = {};  // the darkest and the brightest rank's, for pixels no rank weighs
        __m128i darkestBrightest = _mm_setzero_si128();
        for (int k = 0; k < count; ++k) {
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + at));
            const __m128i c[3] = {Channel(pixels, 0), Channel(pixels, 1), Channel(pixels, 2)};
            const __m128i brightest = _mm_max_epi32(_mm_max_epi32(c[0], c[1]), c[2]);
            if (k == 0) darkestBrightest = brightest;
            for (int i = 0; i < 3; ++i) {
                if (k == 0) samples[0][i] = c[i];
                if (k == count - 1) samples[1][i] = c[i];
            }
            const __m256d w = Gather(tables.Weight, brightest);
            const double* radiance = tables.Radiance.data() + std::size_t(k) * 256;
            for (int i = 0; i < 3; ++i)
                sum[i] = _mm256_add_pd(sum[i], _mm256_mul_pd(w, Gather(radiance, c[i])));
            weightSum = _mm256_add_pd(weightSum, w);
        }
        const __m256d weighted = _mm256_cmp_pd(weightSum, _mm256_setzero_pd(), _CMP_GT_OQ);
        // The fallback: the darkest rank where it is clipped, else the brightest.
        const __m128i clipped = _mm_cmpgt_epi32(darkestBrightest, _mm_set1_epi32(ClipCut - 1));
        const double* darkest = tables.Radiance.data();
        const double* brightest = tables.Radiance.data() + std::size_t(count - 1) * 256;
        __m128 channel[3];
        for (int i = 0; i < 3; ++i) {
            const __m256d fallback = _mm256_blendv_pd(Gather(brightest, samples[1][i]),
                                                      Gather(darkest, samples[0][i]),
                                                      _mm256_castsi256_pd(_mm256_cvtepi32_epi64(clipped)));
            const __m256d mean = _mm256_div_pd(sum[i], _mm256_blendv_pd(_mm256_set1_pd(1.0), weightSum, weighted));
            channel[i] = _mm256_cvtpd_ps(_mm256_blendv_pd(fallback, mean, weighted));
        }
        StoreInterleaved(channel[0], channel[1], channel[2], out + at);
    }
    return x;
}

// The log luminance of pixels [0, n) of a run, eight at a time; returns the first one it left.
__attribute__((target("avx2"))) std::size_t LogLuminanceRunAvx2(const float* rgb, float* out, std::size_t count) {
    const __m256i channel = _mm256_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const float* px = rgb + 3 * i;
        const __m256 r = _mm256_i32gather_ps(px, channel, 4), g = _mm256_i32gather_ps(px + 1, channel, 4),
                     b = _mm256_i32gather_ps(px + 2, channel, 4);
        const __m256 y = _mm256_set_m128(
            Rec709Luminance4(_mm256_extractf128_ps(r, 1), _mm256_extractf128_ps(g, 1), _mm256_extractf128_ps(b, 1)),
            Rec709Luminance4(_mm256_castps256_ps128(r), _mm256_castps256_ps128(g), _mm256_castps256_ps128(b)));
        _mm256_storeu_ps(out + i, PolyLog2Avx2(MaxOf(y, Broadcast(std::numeric_limits<float>::min()))));
    }
    return i;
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
    return NaturalLumR * response.Linear[px[0]] + NaturalLumG * response.Linear[px[1]] + NaturalLumB * response.Linear[px[2]];
}

}  // namespace

void NaturalLogLuminanceRun(const float* rgb, float* out, std::size_t count) {
    std::size_t i = UseAvx2() ? LogLuminanceRunAvx2(rgb, out, count) : 0;
    const float least = std::numeric_limits<float>::min();
    for (; i < count; ++i) {
        out[i] = PolyLog2(std::max(Rec709Luminance(rgb + 3 * i), least));
    }
}

void NaturalLogLuminance(const TUniversalBmpBase<float>& radiance, TUniversalBmpBase<float>& logLuminance) {
    if (radiance.Channels != 3 || !radiance.IsCompact())
        throw std::invalid_argument("log luminance needs a compact 3-channel radiance plane");
    TUniversalBmpBase<float> result;
    result.Allocate(radiance.Width, radiance.Height, 1, 0, 0);
    const std::size_t width = std::size_t(radiance.Width);
#pragma omp parallel for schedule(static)
    for (std::int32_t y = 0; y < radiance.Height; ++y)
        NaturalLogLuminanceRun(radiance.Data + 3 * width * std::size_t(y), result.Data + width * std::size_t(y), width);
    logLuminance.TakeOver(result);
}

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
            const std::int32_t done = UseAvx2() ? MergeRowAvx2(rows.data(), count, tables, width, out) : 0;
            MergeRow(rows.data(), count, tables, done, width, out);
            if (logs == nullptr) continue;
            NaturalLogLuminanceRun(out, logs + std::size_t(y) * std::size_t(width), std::size_t(width));
        }
    }
}

std::int32_t NaturalMergeFiles(const std::vector<std::string>& names, const TNaturalMergeSettings& settings,
                               TUniversalBmpBase<float>& radiance, TNaturalMergeReport& report,
                               TUniversalBmpBase<float>* logLuminance) {
    const auto seconds = [](std::chrono::steady_clock::time_point from) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    };
    const auto start = std::chrono::steady_clock::now();
    const int count = int(names.size());
    std::unique_ptr<TSourceHdrBitmap[]> ranks(new TSourceHdrBitmap[std::size_t(std::max(count, 1))]);
    const std::int32_t result = LoadExposuresInBands(names, ranks.get());
    if (result != 0) return result;
    OrderExposures(ranks.get(), count);
    report.DecodeSeconds = seconds(start);

    const auto decided = std::chrono::steady_clock::now();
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
    report.CalibrationSeconds = seconds(decided);

    const auto merging = std::chrono::steady_clock::now();
    TUniversalBmpBase<float> merged, logs;
    NaturalMergeRanks(ranks.get(), count, report.Exposures, report.Response, merged,
                      logLuminance != nullptr ? &logs : nullptr);
    radiance.TakeOver(merged);
    if (logLuminance != nullptr) logLuminance->TakeOver(logs);
    report.MergeSeconds = seconds(merging);
    return 0;
}

}  // namespace morvik
