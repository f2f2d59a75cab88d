// The filter object: construction, teardown and the opening step that both filters share
// (spatial radius, log-intensity range, range sigma).
#include "filter/BilateralFilteredIntensity.h"

#include <omp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "filter/FilterInternals.h"

namespace morvik {

BilateralFilteredIntensity::~BilateralFilteredIntensity() {
    // The grids go first: they are by far the largest buffers, and the output plane is what a
    // reader of the object would look at last.
    ValueGrid.Release();
    WeightGrid.Release();
    Filtered.Release();
}

int BilateralFilteredIntensity::ComputeRadius() {
    const std::int32_t larger = std::max(SrcWidth, SrcHeight);
    // The fraction is used as the float it is stored in: 0.04f is a little below 0.04, so a
    // 3000-pixel side gives 119.99999... and truncates to 119.
    const double radius = double(larger) * double(RadiusFraction) + double(RadiusOffset);
    Radius = std::int32_t(std::trunc(radius));
    return Radius;
}

void BilateralFilteredIntensity::DeriveRangeParameters() {
    const float span = MaxLog - MinLog;
    RangeSigma = float(double(span) * double(IntensRadiusPerSpan) + double(IntensRadius));
    if (RangeSigma >= 1e-6) {
        InvRangeSigma = 1.0f / RangeSigma;
    } else {
        // A sigma this small would make every range weight vanish; fall back to 1 EV.
        RangeSigma = 1.0f;
        InvRangeSigma = 1.0f;
    }
    if (span == 0.0f) {
        RangeSigmaPerSpan = 1.0f;
        InvSpan = 1.0f;
    } else {
        RangeSigmaPerSpan = RangeSigma / span;
        InvSpan = 1.0f / span;
    }
}

TLogRange MeasureLogRange(const TUniversalBmpBase<float>& source) {
    TLogRange range;
    ScanLogRange(source.Data, std::size_t(source.Width) * std::size_t(source.Height), range.Min, range.Max);
    return range;
}

namespace {

// The fields that the opening step sets, from one holder of them to another.
template <typename From, typename To>
void CopyOpeningFields(const From& from, To& to) {
    to.SrcWidth = from.SrcWidth;
    to.SrcHeight = from.SrcHeight;
    to.Radius = from.Radius;
    to.MinLog = from.MinLog;
    to.MaxLog = from.MaxLog;
    to.InvSpan = from.InvSpan;
    to.RangeSigma = from.RangeSigma;
    to.RangeSigmaPerSpan = from.RangeSigmaPerSpan;
    to.InvRangeSigma = from.InvRangeSigma;
}

}  // namespace

BilateralFilteredIntensity::TOpening BilateralFilteredIntensity::OpeningFor(const TUniversalBmpBase<float>& source,
                                                                         const TLogRange* measured) const {
    return OpeningFor(source.Width, source.Height, measured != nullptr ? *measured : MeasureLogRange(source));
}

BilateralFilteredIntensity::TOpening BilateralFilteredIntensity::OpeningFor(std::int32_t width, std::int32_t height,
                                                                         const TLogRange& range) const {
    // The same steps on a scratch object that carries only this object's parameters.
    BilateralFilteredIntensity probe;
    probe.RadiusFraction = RadiusFraction;
    probe.RadiusOffset = RadiusOffset;
    probe.IntensRadiusPerSpan = IntensRadiusPerSpan;
    probe.IntensRadius = IntensRadius;
    probe.SrcWidth = width;
    probe.SrcHeight = height;
    probe.ComputeRadius();
    probe.MinLog = range.Min;
    probe.MaxLog = range.Max;
    probe.DeriveRangeParameters();
    TOpening opening;
    CopyOpeningFields(probe, opening);
    return opening;
}

void BilateralFilteredIntensity::Adopt(const TOpening& opening) {
    if (Filtered.Width != opening.SrcWidth || Filtered.Height != opening.SrcHeight) {
        Filtered.Allocate(opening.SrcWidth, opening.SrcHeight, 1, 0, 0);
    }
    CopyOpeningFields(opening, *this);
}

void BilateralFilteredIntensity::PrepareFromSource(const TUniversalBmpBase<float>& source, const TLogRange* measured) {
    Adopt(OpeningFor(source, measured));
}

namespace {

// The scan of one chunk, from the plane's first value, in interleaved lanes on vectors. A lane
// takes a value only when it is strictly greater (smaller), as the plain scan does, with the
// choice made by bit masks.
using Floats4 = float __attribute__((vector_size(16)));
using Masks4 = std::int32_t __attribute__((vector_size(16)));

inline Floats4 Keep(Masks4 take, Floats4 v, Floats4 old) {
    return Floats4((Masks4(v) & take) | (Masks4(old) & ~take));
}

void ScanChunk(const float* p, std::size_t count, float first, float& minOut, float& maxOut) {
    constexpr std::size_t lanes = 8;
    Floats4 mn0 = {first, first, first, first}, mn1 = mn0, mx0 = mn0, mx1 = mn0;
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        Floats4 v0, v1;
        std::memcpy(&v0, p + i, sizeof v0);
        std::memcpy(&v1, p + i + 4, sizeof v1);
        mx0 = Keep(v0 > mx0, v0, mx0);
        mx1 = Keep(v1 > mx1, v1, mx1);
        mn0 = Keep(v0 < mn0, v0, mn0);
        mn1 = Keep(v1 < mn1, v1, mn1);
    }
    float mn[lanes], mx[lanes];
    std::memcpy(mn, &mn0, sizeof mn0);
    std::memcpy(mn + 4, &mn1, sizeof mn1);
    std::memcpy(mx, &mx0, sizeof mx0);
    std::memcpy(mx + 4, &mx1, sizeof mx1);
    float lo = first, hi = first;
    for (std::size_t l = 0; l < lanes; ++l) {
        if (mx[l] > hi) hi = mx[l];
        if (mn[l] < lo) lo = mn[l];
    }
    for (; i < count; ++i) {
        if (p[i] > hi) hi = p[i];
        if (p[i] < lo) lo = p[i];
    }
    // Lanes find the extreme value; which of several equal values came first matters only for a
    // zero, whose sign the lanes may pick differently. Then the plain pass decides.
    if (lo == 0.0f || hi == 0.0f) {
        lo = hi = first;
        for (i = 0; i < count; ++i) {
            if (p[i] > hi) hi = p[i];
            if (p[i] < lo) lo = p[i];
        }
    }
    minOut = lo;
    maxOut = hi;
}

}  // namespace

void ScanLogRange(const float* values, std::size_t count, float& minLog, float& maxLog) {
    if (count == 0) {
        // Nothing to measure: an empty plane has no first value to start from.
        minLog = 0.0f;
        maxLog = 0.0f;
        return;
    }
    // Both running values start at the first value and are replaced only by a strictly
    // smaller (larger) one, so the result is the first occurrence of the extreme value and a
    // NaN is never taken up (unless it is the first value). Every chunk is folded from that same
    // first value and the chunk results are folded again in chunk order; the outcome is the
    // same as one pass over the whole buffer, bit for bit, whatever the number of threads.
    const float first = values[0];
    constexpr std::size_t chunkSize = std::size_t(1) << 16;
    const std::size_t chunks = (count + chunkSize - 1) / chunkSize;
    std::vector<float> chunkMin(chunks, first), chunkMax(chunks, first);
#pragma omp parallel for schedule(static) if (chunks > 1)
    for (std::ptrdiff_t c = 0; c < std::ptrdiff_t(chunks); ++c) {
        const std::size_t start = std::size_t(c) * chunkSize;
        ScanChunk(values + start, std::min(chunkSize, count - start), first, chunkMin[std::size_t(c)],
                  chunkMax[std::size_t(c)]);
    }
    float mn = first, mx = first;
    for (std::size_t c = 0; c < chunks; ++c) {
        if (chunkMax[c] > mx) mx = chunkMax[c];
        if (chunkMin[c] < mn) mn = chunkMin[c];
    }
    minLog = mn;
    maxLog = mx;
}

}  // namespace morvik
