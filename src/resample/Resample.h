// Separable fixed-point resampling of image planes.
#pragma once

#include "planes/UniversalBmp.h"

namespace morvik {

// The resampling algorithm; the kernel is the only thing a derived class supplies.
class ResampleBase {
public:
    float KernelRadius = 0;               // half-width of the kernel in kernel units
    TUniversalBmpBase<int> Weights;       // one row of n entries at 1/16 pixel, 4096 = 1.0
    int CenterTap = 0;                    // entry of distance 0: n / 2

    ResampleBase() = default;
    ~ResampleBase();  // not virtual: resamplers are used by value
    ResampleBase(const ResampleBase&) = delete;
    ResampleBase& operator=(const ResampleBase&) = delete;

    virtual double Kernel(float x) const = 0;
    virtual void BuildWeights(int srcLength, int dstLength);

    virtual void ResampleRows(const TUniversalBmpBase<unsigned char>& src, TUniversalBmpBase<unsigned char>& dst);
    virtual void ResampleRows(const TUniversalBmpBase<int>& src, TUniversalBmpBase<int>& dst);
    virtual void ResampleRows(const TUniversalBmpBase<float>& src, TUniversalBmpBase<float>& dst);
    virtual void ResampleColumns(const TUniversalBmpBase<unsigned char>& src, TUniversalBmpBase<unsigned char>& dst);
    virtual void ResampleColumns(const TUniversalBmpBase<int>& src, TUniversalBmpBase<int>& dst);
    virtual void ResampleColumns(const TUniversalBmpBase<float>& src, TUniversalBmpBase<float>& dst);
    virtual void Resample(const TUniversalBmpBase<unsigned char>& src, TUniversalBmpBase<unsigned char>& dst);
    virtual void Resample(const TUniversalBmpBase<int>& src, TUniversalBmpBase<int>& dst);
    virtual void Resample(const TUniversalBmpBase<float>& src, TUniversalBmpBase<float>& dst);
};

// Lanczos window of radius 2: sinc(x) sinc(x / 2) for |x| <= 2.
class ResampleLanczos : public ResampleBase {
public:
    ResampleLanczos() { KernelRadius = 2.0f; }
    double Kernel(float x) const override;
};

}  // namespace morvik
