#include "hdr/MergeRow.h"

#include <cmath>

namespace morvik {

TRankTables RankTablesFor(int count, float exposureStep, float cameraGamma) {
    const float inv255 = 1.0f / 255.0f;
    double linear[256];
    for (int v = 0; v < 256; ++v) linear[v] = std::pow(double(float(v) * inv255), double(cameraGamma));

    // The per-rank table holds L(v) x f_k, the first of the two products that every sample adds,
    // so the sum still sees (L(v) x f_k) x w_k, rounded as with the power per sample.
    TRankTables tables;
    tables.Scaled.resize(std::size_t(count) * 256);
    for (int k = 0; k < count; ++k) {
        const double factor = double(float(std::pow(double(exposureStep), double(k))));
        for (int v = 0; v < 256; ++v) tables.Scaled[std::size_t(k) * 256 + std::size_t(v)] = linear[v] * factor;
    }
    return tables;
}

void MergeRow(const unsigned char* const* in, int count, const TRankTables& tables, std::int32_t first,
              std::int32_t end, float* out) {
    const int last = count - 1;
    for (std::int32_t x = first; x < end; ++x) {
        const std::size_t at = std::size_t(x) * 3;
        float sumR = 0.0f, sumG = 0.0f, sumB = 0.0f, weightSum = 0.0f;
        for (int k = 0; k <= last; ++k) {
            const unsigned char* v = in[k] + at;
            const double* scaled = tables.Rank(k);  // L(v) f_k
            const int w = TentWeight(v[0] + v[1] + v[2], k, last);
            sumR = float(double(sumR) + scaled[v[0]] * double(w));
            sumG = float(double(sumG) + scaled[v[1]] * double(w));
            sumB = float(double(sumB) + scaled[v[2]] * double(w));
            weightSum = weightSum + float(w);
        }
        // (The channels are spelt out: with an array of three sums and a loop over them, GCC's
        // code for this loop was slower when the vector path is off.)
        float* e = out + at;
        if (weightSum > 0.0f) {
            e[0] = float(double(sumR / weightSum) + RadianceFloor);
            e[1] = float(double(sumG / weightSum) + RadianceFloor);
            e[2] = float(double(sumB / weightSum) + RadianceFloor);
        } else {
            e[0] = e[1] = e[2] = float(RadianceFloor);
        }
    }
}

}  // namespace morvik
