// The filter object: construction, teardown and the opening step that both filters share
// (spatial radius, log-intensity range, range sigma).
#include "filter/BilateralFilteredIntensity.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace morvik {

BilateralFilteredIntensity::~BilateralFilteredIntensity() {
    // The grids go first: they are by far the largest buffers, and the output plane is what a
    // reader of the object would look at last.
    ValueGrid.Release();
    WeightGrid.Release();
    FilteredChanged();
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
        FilteredChanged();
        Filtered.Allocate(opening.SrcWidth, opening.SrcHeight, 1, 0, 0);
    }
    CopyOpeningFields(opening, *this);
}

void BilateralFilteredIntensity::PrepareFromSource(const TUniversalBmpBase<float>& source, const TLogRange* measured) {
    Adopt(OpeningFor(source, measured));
}

}  // namespace morvik
