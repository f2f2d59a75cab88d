// Compiled with -mavx2 (see CMakeLists.txt); called only where UseAvx2() holds.
//
// DisplayPixel (NaturalToneMapPixel.h) of eight pixels at a time: the same float operations in
// the same order, with no fused multiply-add, std::max and std::min as MaxOf and MinOf
// (core/FloatLanesAvx2.h), the luminance in double as Rec709Luminance forms it, and 2^x and log2
// by the polynomials step for step. So the same bits.
// (16 MP on one thread of an AMD EPYC, `build/tools/morvik-natural --times --threads 1 [--plain]`
// on the shared mountain_sunset_16mp bracket, scan and sRGB codes included: a re-render about
// 0.42 s with the plain loops, 0.14 s with these.)
#include <immintrin.h>

#include <limits>

#include "core/FloatLanesAvx2.h"
#include "core/PolynomialLog2Avx2.h"
#include "core/Rec709Avx2.h"
#include "tonemap/NaturalRenderRow.h"

namespace morvik {

std::int32_t NaturalDisplayRowAvx2(const TNaturalRowConstants& k, const TNaturalRowPlanes& row, std::int32_t width) {
    const TNaturalScan& scan = k.Scan;
    const __m256 one = Broadcast(1.0f), least = Broadcast(std::numeric_limits<float>::min());
    std::int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const float* px = row.Rgb + 3 * std::size_t(x);
        const __m256 l = _mm256_loadu_ps(row.Log + x), b = _mm256_loadu_ps(row.Base + x);
        // O = Toned(...) + Exposure
        const __m256 d = _mm256_sub_ps(l, b);
        const __m256 xd = _mm256_mul_ps(d, Broadcast(k.Detail.InvRange));
        const __m256 gain =
            _mm256_add_ps(one, _mm256_div_ps(Broadcast(k.Detail.Raise), _mm256_add_ps(one, _mm256_mul_ps(xd, xd))));
        const __m256 toned = _mm256_mul_ps(
            Broadcast(k.Contrast), _mm256_add_ps(_mm256_mul_ps(Broadcast(scan.C), _mm256_sub_ps(b, Broadcast(scan.BaseHigh))),
                                                 _mm256_mul_ps(gain, d)));
        const __m256 o = _mm256_add_ps(toned, Broadcast(scan.Exposure));
        __m256 c3[3];
        LoadChannels8(px, c3);
        const __m256 inverse = _mm256_div_ps(one, MaxOf(Rec709Luminance8(c3[0], c3[1], c3[2]), least));
        const __m256 brightness = MinOf(
            MaxOf(_mm256_mul_ps(_mm256_sub_ps(b, Broadcast(scan.BaseLow)), Broadcast(scan.InvBaseRange)), _mm256_setzero_ps()),
            one);
        const __m256 darkness = _mm256_sub_ps(one, brightness);
        const __m256 saturation =
            _mm256_add_ps(_mm256_mul_ps(Broadcast(k.SatDark), darkness), _mm256_mul_ps(Broadcast(k.SatBright), brightness));
        for (int c = 0; c < 3; ++c) {
            const __m256 balance = _mm256_add_ps(_mm256_mul_ps(Broadcast(k.BalanceDark[c]), darkness),
                                                 _mm256_mul_ps(Broadcast(k.BalanceBright[c]), brightness));
            const __m256 ratio = MaxOf(_mm256_mul_ps(c3[c], inverse), least);
            const __m256 value = PolyExp2Avx2(_mm256_add_ps(o, _mm256_mul_ps(saturation, PolyLog2Avx2(ratio))));
            _mm256_storeu_ps(row.Out[c] + x, _mm256_mul_ps(value, balance));
        }
    }
    return x;
}

}  // namespace morvik
