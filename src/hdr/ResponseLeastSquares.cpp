// The least-squares fit of the response (Debevec and Malik) on chosen samples.
#include <cmath>
#include <stdexcept>

#include "hdr/ResponseCurve.h"

namespace morvik {

namespace {

constexpr int Values = 256;

// Cholesky factorisation of the symmetric n x n matrix `a` (row-major, lower half used) in
// place, then the solution of a x = b into b. False when a pivot is not positive.
bool CholeskySolve(std::vector<double>& a, std::vector<double>& b, int n) {
    for (int j = 0; j < n; ++j) {
        double d = a[std::size_t(j) * n + j];
        for (int k = 0; k < j; ++k) d -= a[std::size_t(j) * n + k] * a[std::size_t(j) * n + k];
        if (!(d > 0.0)) return false;
        const double root = std::sqrt(d);
        a[std::size_t(j) * n + j] = root;
        // Column j below the diagonal, four rows at a time: four independent sums, each taken in
        // the order of the plain loop (k upwards), so that the same bits come out several times
        // faster than from one sum that waits for its own previous step.
        const double* rowJ = a.data() + std::size_t(j) * n;
        int i = j + 1;
        for (; i + 4 <= n; i += 4) {
            double* r0 = a.data() + std::size_t(i) * n;
            double* r1 = r0 + n;
            double* r2 = r1 + n;
            double* r3 = r2 + n;
            double s0 = r0[j], s1 = r1[j], s2 = r2[j], s3 = r3[j];
            for (int k = 0; k < j; ++k) {
                s0 -= r0[k] * rowJ[k];
                s1 -= r1[k] * rowJ[k];
                s2 -= r2[k] * rowJ[k];
                s3 -= r3[k] * rowJ[k];
            }
            r0[j] = s0 / root;
            r1[j] = s1 / root;
            r2[j] = s2 / root;
            r3[j] = s3 / root;
        }
        for (; i < n; ++i) {
            double s = a[std::size_t(i) * n + j];
            for (int k = 0; k < j; ++k) s -= a[std::size_t(i) * n + k] * rowJ[k];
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

}  // namespace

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
    // g[ResponseAnchor] = 0: the data and the smoothness are blind to a constant added to g (and to every
    // x_p), so any weight of this row puts the anchor exactly at 0 without bending the fit.
    a[std::size_t(ResponseAnchor) * Values + ResponseAnchor] += dataWeight / double(points);
    if (!CholeskySolve(a, b, Values)) return false;
    for (int v = 0; v < Values; ++v) {
        if (!std::isfinite(b[std::size_t(v)])) return false;
        g[std::size_t(v)] = b[std::size_t(v)];
    }
    return true;
}

}  // namespace morvik
