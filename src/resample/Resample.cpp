// Separable fixed-point resampling: rows first, then columns through transposed views.
#include "resample/Resample.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace morvik {

namespace {

constexpr double Pi = 3.141592653589793;

// Sub-pixel positions per source pixel in the weight table, and the fixed-point unit.
constexpr int Phases = 16;
constexpr int WeightOne = 4096;

double Sinc(double t) {
    const double pt = Pi * t;
    return pt == 0.0 ? 1.0 : std::sin(pt) / pt;
}

// How each element type is accumulated over the taps and turned back into a pixel value.
template <typename T>
struct Accumulator;

template <>
struct Accumulator<unsigned char> {
    using Sum = std::int32_t;
    static Sum Add(Sum sum, unsigned char value, int weight) { return sum + Sum(value) * weight; }
    static unsigned char Finish(Sum sum) {
        Sum v = sum + WeightOne / 2;
        if (v < 0) v = 0;
        v /= WeightOne;
        if (v > 255) v = 255;
        return static_cast<unsigned char>(v);
    }
};

template <>
struct Accumulator<int> {
    using Sum = std::int64_t;
    static Sum Add(Sum sum, int value, int weight) { return sum + Sum(value) * Sum(weight); }
    // Rounds half up and truncates toward zero, so a negative v at unit weight comes back as v + 1.
    static int Finish(Sum sum) { return static_cast<int>((sum + WeightOne / 2) / WeightOne); }
};

template <>
struct Accumulator<float> {
    using Sum = float;
    // The product of a weight and a float is exact in double; each step is rounded to float.
    static Sum Add(Sum sum, float value, int weight) { return float(double(sum) + double(weight) * double(value)); }
    static float Finish(Sum sum) { return sum * (1.0f / float(WeightOne)); }
};

// The taps of one output pixel: source pixels first, first + 1, ... with table entries
// firstTap, firstTap + 16, ...
struct TapRun {
    std::int64_t first;
    int firstTap;
    int count;
};

// Channels whose taps are summed in one walk over the taps.
constexpr int MaxSideBySide = 4;

inline std::int64_t Clamp(std::int64_t v, std::int64_t lo, std::int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

template <typename T>
void ResampleRowsWith(ResampleBase& self, const TUniversalBmpBase<T>& src, TUniversalBmpBase<T>& dst) {
    self.BuildWeights(src.Width, dst.Width);
    if (src.Channels != dst.Channels || src.Height != dst.Height) return;
    // An empty source row has no edge pixel to repeat; the destination is left as it is.
    if (src.Width <= 0 || dst.Width <= 0) return;

    const int n = self.Weights.Width;
    const int* weights = self.Weights.Data;
    const int centerTap = self.CenterTap;
    const std::int64_t srcWidth = src.Width;
    const int dstWidth = dst.Width;

    // Where each output pixel's taps start; the same for every row. pos is the output centre in
    // sixteenths of a source pixel (64-bit, so that wide rows cannot overflow it).
    std::vector<TapRun> runs(static_cast<std::size_t>(dstWidth));
    std::int64_t tapsPerRow = 0;
    for (int k = 0; k < dstWidth; ++k) {
        const std::int64_t pos = (std::int64_t(Phases) * k + Phases / 2) * srcWidth / dstWidth;
        // The first tap is the smallest P with CenterTap + 16 P + 8 - pos >= 0.
        const std::int64_t a = pos + (Phases / 2 - 1) - centerTap;
        const std::int64_t r = ((a % Phases) + Phases) % Phases;  // a mod 16 in 0 .. 15
        TapRun& run = runs[std::size_t(k)];
        run.first = (a - r) / Phases;                            // floor(a / 16)
        run.firstTap = int(Phases - 1 - r);
        run.count = run.firstTap < n ? (n - 1 - run.firstTap) / Phases + 1 : 0;
        tapsPerRow += run.count;
    }

    using Acc = Accumulator<T>;
    const int channels = src.Channels;
    const int height = src.Height;
    const std::int64_t srcPixelStride = src.PixelStride;
    const std::int64_t dstPixelStride = dst.PixelStride;
    const std::int64_t lastPixel = srcWidth - 1;
    const bool parallel = height > 1 && tapsPerRow * channels * std::int64_t(height) > (std::int64_t(1) << 16);

    // Rows are independent and every output value is summed in tap order, so any split of the
    // rows over threads gives the same values. The float accumulator is a chain of dependent
    // roundings; to keep several chains in flight, two rows and up to four channels are summed
    // side by side, each value in its own accumulator.
    const int rowPairs = (height + 1) / 2;
#pragma omp parallel for schedule(dynamic, 4) if (parallel)
    for (int pair = 0; pair < rowPairs; ++pair) {
        const int y = 2 * pair;
        const int rows = height - y < 2 ? 1 : 2;
        const unsigned char* in[2] = {reinterpret_cast<const unsigned char*>(src.Row(y)),
                                      reinterpret_cast<const unsigned char*>(src.Row(y + rows - 1))};
        unsigned char* out[2] = {reinterpret_cast<unsigned char*>(dst.Row(y)),
                                 reinterpret_cast<unsigned char*>(dst.Row(y + rows - 1))};
        for (int k = 0; k < dstWidth; ++k) {
            const TapRun& run = runs[std::size_t(k)];
            const int* w = weights + run.firstTap;
            for (int c0 = 0; c0 < channels; c0 += MaxSideBySide) {
                const int group = channels - c0 < MaxSideBySide ? channels - c0 : MaxSideBySide;
                typename Acc::Sum sum[2][MaxSideBySide] = {};
                for (int j = 0; j < run.count; ++j) {
                    const std::int64_t offset = Clamp(run.first + j, 0, lastPixel) * srcPixelStride;
                    const int weight = w[Phases * j];
                    for (int r = 0; r < rows; ++r) {
                        const T* value = reinterpret_cast<const T*>(in[r] + offset) + c0;
                        for (int c = 0; c < group; ++c) sum[r][c] = Acc::Add(sum[r][c], value[c], weight);
                    }
                }
                for (int r = 0; r < rows; ++r) {
                    T* outPixel = reinterpret_cast<T*>(out[r] + std::int64_t(k) * dstPixelStride) + c0;
                    for (int c = 0; c < group; ++c) outPixel[c] = Acc::Finish(sum[r][c]);
                }
            }
        }
    }
}

template <typename T>
void ResampleColumnsWith(ResampleBase& self, const TUniversalBmpBase<T>& src, TUniversalBmpBase<T>& dst) {
    // The transposed views' rows are the columns; no pixel is copied.
    TUniversalBmpBase<T> srcColumns, dstColumns;
    srcColumns.ViewTransposed(src);
    dstColumns.ViewTransposed(dst);
    self.ResampleRows(srcColumns, dstColumns);
}

template <typename T>
void ResampleWith(ResampleBase& self, const TUniversalBmpBase<T>& src, TUniversalBmpBase<T>& dst) {
    TUniversalBmpBase<T> widthChanged;  // destination width x source height
    widthChanged.Allocate(dst.Width, src.Height, src.Channels, 0, 0);
    self.ResampleRows(src, widthChanged);
    self.ResampleColumns(widthChanged, dst);
}

}  // namespace

ResampleBase::~ResampleBase() { Weights.Release(); }

void ResampleBase::BuildWeights(int srcLength, int dstLength) {
    const double R = KernelRadius;
    // Shrinking stretches the kernel over srcLength / dstLength source pixels per unit, so that
    // it removes detail finer than the new pixel spacing; otherwise the kernel keeps its width.
    const bool shrinking = dstLength > 0 && dstLength < srcLength;
    const double span = shrinking ? 2.0 * R * Phases * double(srcLength) / double(dstLength) : 2.0 * R * Phases;
    if (!(span + 1.0 < double(MaxPlaneBytes / std::int64_t(sizeof(int)))))
        throw EPlaneTooLarge("resampling weight table for " + std::to_string(srcLength) + " -> " +
                             std::to_string(dstLength) + " pixels is too large");
    const int n = int(span + 1.0);

    Weights.Allocate(n, 1, 1, 0, 0);
    int* w = Weights.Data;
    CenterTap = n / 2;
    const int half = (n - 1) / 2;

    // Entry i belongs to the distance (i - CenterTap) / 16 source pixels (before stretching);
    // the kernel argument runs from -R to +R across the table.
    for (int i = 0; i < n; ++i) {
        const float x = half > 0 ? float(double(i - CenterTap) * R / double(half)) : 0.0f;
        w[i] = int(Kernel(x) * WeightOne);
    }

    // Each phase holds the weights of one sub-pixel position; scale each to sum to one.
    for (int p = 0; p < Phases; ++p) {
        std::int32_t sum = 0;
        for (int i = p; i < n; i += Phases) sum += w[i];
        const float factor = sum > 0 ? float(WeightOne) / float(sum) : 0.0f;
        // The product of an entry and the float factor is exact in double: the truncation sees
        // the true value.
        for (int i = p; i < n; i += Phases) w[i] = int(double(w[i]) * double(factor));
    }
}

double ResampleLanczos::Kernel(float x) const {
    const double d = x;
    if (std::fabs(d) > 2.0) return 0.0;
    return Sinc(d) * Sinc(0.5 * d);
}

void ResampleBase::ResampleRows(const TUniversalBmpBase<unsigned char>& src, TUniversalBmpBase<unsigned char>& dst) {
    ResampleRowsWith(*this, src, dst);
}
void ResampleBase::ResampleRows(const TUniversalBmpBase<int>& src, TUniversalBmpBase<int>& dst) {
    ResampleRowsWith(*this, src, dst);
}
void ResampleBase::ResampleRows(const TUniversalBmpBase<float>& src, TUniversalBmpBase<float>& dst) {
    ResampleRowsWith(*this, src, dst);
}

void ResampleBase::ResampleColumns(const TUniversalBmpBase<unsigned char>& src,
                                   TUniversalBmpBase<unsigned char>& dst) {
    ResampleColumnsWith(*this, src, dst);
}
void ResampleBase::ResampleColumns(const TUniversalBmpBase<int>& src, TUniversalBmpBase<int>& dst) {
    ResampleColumnsWith(*this, src, dst);
}
void ResampleBase::ResampleColumns(const TUniversalBmpBase<float>& src, TUniversalBmpBase<float>& dst) {
    ResampleColumnsWith(*this, src, dst);
}

void ResampleBase::Resample(const TUniversalBmpBase<unsigned char>& src, TUniversalBmpBase<unsigned char>& dst) {
    ResampleWith(*this, src, dst);
}
void ResampleBase::Resample(const TUniversalBmpBase<int>& src, TUniversalBmpBase<int>& dst) {
    ResampleWith(*this, src, dst);
}
void ResampleBase::Resample(const TUniversalBmpBase<float>& src, TUniversalBmpBase<float>& dst) {
    ResampleWith(*this, src, dst);
}

}  // namespace morvik
