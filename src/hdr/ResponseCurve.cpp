#include "hdr/ResponseCurve.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace morvik {

namespace {

constexpr int Values = 256;
constexpr int Anchor = 128;  // g[Anchor] = 0 fixes the constant that the data leave free
// The smallest rise of g from one sample value to the next once the curve is made monotonic:
// a tenth of a percent of exposure, far below what a JPEG step stands for.
constexpr double LeastRise = 1e-3;

// ---- Choosing the pixels --------------------------------------------------------------------
// Candidates lie on a lattice of at most about 16 K points, so that the choice costs the same
// small time at any picture size. A candidate is kept when it is flat in every frame; the kept
// ones are spread over the middle frame's brightness in bins, a share of the pixels per bin, so
// that the fit sees dark, middle and bright values and not only the most common ones.

constexpr int Bins = 32;
constexpr double MostCandidates = 16384.0;

struct TCandidate {
    std::int32_t X, Y;
    int Bin;
};

// Whether every channel of every frame stays within `flatRange` over the 3 x 3 neighbourhood of
// (x, y) (which lies at least one pixel inside the picture).
bool IsFlat(const TSourceHdrBitmap* ranks, int count, std::int32_t x, std::int32_t y, int flatRange) {
    for (int k = 0; k < count; ++k) {
        const TUniversalBmpBase<unsigned char>& p = ranks[k].Pixels;
        for (int c = 0; c < 3; ++c) {
            int low = 255, high = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                const unsigned char* row = p.Row(y + dy) + 3 * std::size_t(x - 1) + std::size_t(c);
                for (int dx = 0; dx < 3; ++dx) {
                    const int v = row[3 * dx];
                    low = std::min(low, v);
                    high = std::max(high, v);
                }
            }
            if (high - low > flatRange) return false;
        }
    }
    return true;
}

// The flat lattice points, in scan order. One thread: the lattice is small enough that starting
// threads costs more than they save (24 MP on this 15-core machine: about 6 ms on one thread,
// 14 to 19 ms in parallel on all cores).
std::vector<TCandidate> FlatCandidates(const TSourceHdrBitmap* ranks, int count, int flatRange, int neutralRange) {
    const TUniversalBmpBase<unsigned char>& middle = ranks[count / 2].Pixels;
    const std::int32_t width = middle.Width, height = middle.Height;
    if (width < 3 || height < 3) return {};
    const std::int32_t step =
        std::max<std::int32_t>(1, std::int32_t(std::sqrt(double(width - 2) * double(height - 2) / MostCandidates)));
    std::vector<TCandidate> found;
    for (std::int32_t y = 1; y < height - 1; y += step) {
        for (std::int32_t x = 1; x < width - 1; x += step) {
            const unsigned char* px = middle.Pixel(x, y);
            const int spread = std::max({px[0], px[1], px[2]}) - std::min({px[0], px[1], px[2]});
            if (spread > neutralRange || !IsFlat(ranks, count, x, y, flatRange)) continue;
            const int mean = (px[0] + px[1] + px[2]) / 3;
            found.push_back({x, y, mean * Bins / 256});
        }
    }
    return found;
}

// At most `most` candidates, the same share for each bin, evenly spaced in scan order within
// a bin; a bin with fewer candidates than its share gives all it has.
std::vector<TCandidate> SpreadOverBins(const std::vector<TCandidate>& candidates, int most) {
    std::vector<std::vector<std::size_t>> byBin(Bins);
    for (std::size_t i = 0; i < candidates.size(); ++i) byBin[std::size_t(candidates[i].Bin)].push_back(i);
    const std::size_t share = std::size_t(std::max(1, most / Bins));
    std::vector<TCandidate> chosen;
    for (const auto& bin : byBin) {
        const std::size_t n = bin.size(), take = std::min(n, share);
        for (std::size_t t = 0; t < take; ++t) chosen.push_back(candidates[bin[t * n / take]]);
    }
    return chosen;
}

// ---- The least squares ----------------------------------------------------------------------

// Cholesky factorisation of the symmetric n x n matrix `a` (row-major, lower half used) in
// place, then the solution of a x = b into b. False when a pivot is not positive.
bool CholeskySolve(std::vector<double>& a, std::vector<double>& b, int n) {
    for (int j = 0; j < n; ++j) {
        double d = a[std::size_t(j) * n + j];
        for (int k = 0; k < j; ++k) d -= a[std::size_t(j) * n + k] * a[std::size_t(j) * n + k];
        if (!(d > 0.0)) return false;
        const double root = std::sqrt(d);
        a[std::size_t(j) * n + j] = root;
        for (int i = j + 1; i < n; ++i) {
            double s = a[std::size_t(i) * n + j];
            for (int k = 0; k < j; ++k) s -= a[std::size_t(i) * n + k] * a[std::size_t(j) * n + k];
            a[std::size_t(i) * n + j] = s / root;
        }
    }
    for (int i = 0; i < n; ++i) {
        double s = b[std::size_t(i)];
        for (int k = 0; k < i; ++k) s -= a[std::size_t(i) * n + k] * b[std::size_t(k)];
        b[std::size_t(i)] = s / a[std::size_t(i) * n + i];
    }
    for (int i = n - 1; i >= 0; --i) {
        double s = b[std::size_t(i)];
        for (int k = i + 1; k < n; ++k) s -= a[std::size_t(k) * n + i] * b[std::size_t(k)];
        b[std::size_t(i)] = s / a[std::size_t(i) * n + i];
    }
    return true;
}

// Makes g rise by at least LeastRise per value, away from the anchor in both directions, so
// that the curve is invertible and the merge monotonic in scene light.
void MakeMonotonic(std::array<double, 256>& g) {
    for (int v = Anchor + 1; v < Values; ++v) g[std::size_t(v)] = std::max(g[std::size_t(v)], g[std::size_t(v) - 1] + LeastRise);
    for (int v = Anchor - 1; v >= 0; --v) g[std::size_t(v)] = std::min(g[std::size_t(v)], g[std::size_t(v) + 1] - LeastRise);
}

// The samples of the chosen pixels for the fit: every pixel gives one per channel, and a sample
// enters when it weighs in two frames or more. A pixel counts as usable when one of its samples
// enters.
struct TFitSamples {
    std::vector<std::uint8_t> Values;  // per sample, its value in each frame
    int UsablePixels = 0;
    int DistinctValues = 0;            // values that weigh in some entered sample
};

TFitSamples SamplesOf(const TSourceHdrBitmap* ranks, int count, const std::vector<TCandidate>& chosen) {
    TFitSamples samples;
    samples.Values.reserve(chosen.size() * 3 * std::size_t(count));
    std::array<bool, 256> covered{};
    for (const TCandidate& c : chosen) {
        bool pixelUsable = false;
        for (int ch = 0; ch < 3; ++ch) {
            int seen = 0;
            for (int k = 0; k < count; ++k) seen += HatWeight(ranks[k].Pixels.Pixel(c.X, c.Y)[ch]) > 0.0 ? 1 : 0;
            if (seen < 2) continue;
            pixelUsable = true;
            for (int k = 0; k < count; ++k) {
                const std::uint8_t v = ranks[k].Pixels.Pixel(c.X, c.Y)[ch];
                samples.Values.push_back(v);
                if (HatWeight(v) > 0.0) covered[v] = true;
            }
        }
        samples.UsablePixels += pixelUsable ? 1 : 0;
    }
    samples.DistinctValues = int(std::count(covered.begin(), covered.end(), true));
    return samples;
}

}  // namespace

std::string ResponseStatusText(TResponseStatus status, int usablePixels) {
    char text[160];
    switch (status) {
        case TResponseStatus::CameraGamma:
            return "response: camera gamma";
        case TResponseStatus::Calibrated:
            std::snprintf(text, sizeof text, "response: calibrated from %d pixels", usablePixels);
            return text;
        case TResponseStatus::FallbackOneFrame:
            return "response: one exposure cannot be calibrated, camera gamma used";
        case TResponseStatus::FallbackTooFewPixels:
            std::snprintf(text, sizeof text, "response: too few usable pixels to calibrate (%d), camera gamma used",
                          usablePixels);
            return text;
        case TResponseStatus::FallbackUnsolvable:
            return "response: calibration could not be solved, camera gamma used";
    }
    return "response: unknown";
}

double ResponseContrast(const TResponseCurve& response) {
    constexpr int Low = 32, High = 224;
    const auto srgb = [](double v) {
        const double y = v / 255.0;
        return y <= 0.04045 ? y / 12.92 : std::pow((y + 0.055) / 1.055, 2.4);
    };
    const double display = std::log(srgb(High) / srgb(Low));
    const double camera = std::log(response.Linear[High] / response.Linear[Low]);
    if (!(camera > 0.0)) return 1.0;
    return std::clamp(display / camera, 0.25, 4.0);
}

TResponseCurve CameraGammaResponse(float cameraGamma) {
    TResponseCurve curve;
    for (int v = 0; v < Values; ++v) {
        const double sample = v == 0 ? 0.5 : double(v);
        curve.Linear[std::size_t(v)] = std::pow(sample / 255.0, double(cameraGamma));
    }
    curve.Status = TResponseStatus::CameraGamma;
    return curve;
}

bool SolveResponseLeastSquares(const std::vector<std::uint8_t>& values, int frames,
                               const std::vector<double>& lnExposure, double smoothness,
                               std::array<double, 256>& g) {
    if (frames < 1 || int(lnExposure.size()) != frames || values.size() % std::size_t(frames) != 0) {
        throw std::invalid_argument("response fit: samples and exposures disagree in the number of frames");
    }
    // Unknowns: g[0 .. 255] and one log radiance x_p per sample p. Every sample p seen in frame j
    // with weight w gives the residual w (g[z] - x_p - ln t_j). Each x_p appears in its own rows
    // only, so it is eliminated at once (a Schur complement): what remains is a 256 x 256 system,
    // whatever the number of samples.
    std::vector<double> a(std::size_t(Values) * Values, 0.0), b(std::size_t(Values), 0.0);
    const std::size_t points = values.size() / std::size_t(frames);
    std::vector<double> weight(static_cast<std::size_t>(frames));
    double dataWeight = 0.0;
    for (std::size_t p = 0; p < points; ++p) {
        const std::uint8_t* z = values.data() + p * std::size_t(frames);
        double d = 0.0, dt = 0.0;
        int seen = 0;
        for (int j = 0; j < frames; ++j) {
            const double w = HatWeight(z[j]);
            weight[std::size_t(j)] = w * w;
            d += w * w;
            dt += w * w * lnExposure[std::size_t(j)];
            seen += w > 0.0 ? 1 : 0;
        }
        if (seen < 2) continue;  // one sample alone ties g to nothing
        dataWeight += d;
        for (int j = 0; j < frames; ++j) {
            const double aj = weight[std::size_t(j)];
            if (aj == 0.0) continue;
            const std::size_t zj = z[j];
            a[zj * Values + zj] += aj;
            b[zj] += aj * lnExposure[std::size_t(j)] - aj * dt / d;
            for (int k = 0; k < frames; ++k) {
                const double ak = weight[std::size_t(k)];
                if (ak != 0.0) a[zj * Values + z[k]] -= aj * ak / d;
            }
        }
    }
    if (dataWeight == 0.0) return false;
    // Smoothness: the second difference of g at every inner value, weighted by the hat (plus
    // one, so that the ends, where no sample weighs, still follow their neighbours), scaled to
    // the data's weight so that the balance does not depend on how many pixels were sampled.
    const double perRow = smoothness * dataWeight / double(Values - 2) / (124.0 * 124.0);
    for (int z = 1; z < Values - 1; ++z) {
        const double s = HatWeight(z) + 1.0;
        const double s2 = perRow * s * s;
        const int at[3] = {z - 1, z, z + 1};
        const double coefficient[3] = {1.0, -2.0, 1.0};
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) a[std::size_t(at[i]) * Values + std::size_t(at[k])] += s2 * coefficient[i] * coefficient[k];
    }
    // g[Anchor] = 0: the data and the smoothness are blind to a constant added to g (and to every
    // x_p), so any weight of this row puts the anchor exactly at 0 without bending the fit.
    a[std::size_t(Anchor) * Values + Anchor] += dataWeight / double(points);
    if (!CholeskySolve(a, b, Values)) return false;
    for (int v = 0; v < Values; ++v) {
        if (!std::isfinite(b[std::size_t(v)])) return false;
        g[std::size_t(v)] = b[std::size_t(v)];
    }
    return true;
}

TResponseCurve CalibrateResponse(const TSourceHdrBitmap* ranks, int count, const std::vector<double>& exposures,
                                 float fallbackGamma, const TCalibrationSettings& settings) {
    if (ranks == nullptr || count < 1 || int(exposures.size()) != count)
        throw std::invalid_argument("calibration needs one relative exposure per frame");
    TResponseCurve curve = CameraGammaResponse(fallbackGamma);
    if (count < 2) {
        curve.Status = TResponseStatus::FallbackOneFrame;
        return curve;
    }
    // Near-grey flat pixels first; flat pixels of any colour when the greys are too few.
    TFitSamples samples = SamplesOf(ranks, count,
                                    SpreadOverBins(FlatCandidates(ranks, count, settings.FlatRange,
                                                                  settings.NeutralRange), settings.MaxPixels));
    if (samples.UsablePixels < settings.MinUsablePixels && settings.NeutralRange < 255) {
        samples = SamplesOf(ranks, count,
                            SpreadOverBins(FlatCandidates(ranks, count, settings.FlatRange, 255), settings.MaxPixels));
    }
    curve.UsablePixels = samples.UsablePixels;
    if (samples.UsablePixels < settings.MinUsablePixels || samples.DistinctValues < settings.MinDistinctValues) {
        curve.Status = TResponseStatus::FallbackTooFewPixels;
        return curve;
    }

    std::vector<double> lnExposure(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) lnExposure[std::size_t(k)] = std::log(exposures[std::size_t(k)]);
    std::array<double, 256> g{};
    // A sound curve rises over the values that samples weigh; one that falls means exposures
    // that contradict the pictures (frames out of order), which no smoothing can mend.
    if (!SolveResponseLeastSquares(samples.Values, count, lnExposure, settings.Smoothness, g) ||
        !(g[ClipCut - 1] - g[BlackCut + 1] > 0.0)) {
        curve.Status = TResponseStatus::FallbackUnsolvable;
        return curve;
    }
    MakeMonotonic(g);
    for (int v = 0; v < Values; ++v) curve.Linear[std::size_t(v)] = std::exp(g[std::size_t(v)] - g[Values - 1]);
    curve.Status = TResponseStatus::Calibrated;
    return curve;
}

}  // namespace morvik
