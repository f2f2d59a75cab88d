// The bilateral filter of the log-intensity plane and the parameters of the tone mapping.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/WorkProgress.h"
#include "planes/UniversalBmp.h"

namespace morvik {

// The smallest and largest value of a log-intensity plane, the first occurrence of each, as
// PrepareFromSource measures them (0 and 0 for an empty plane).
struct TLogRange {
    float Min = 0, Max = 0;
};
TLogRange MeasureLogRange(const TUniversalBmpBase<float>& source);

class BilateralFilteredIntensity {
public:
    // Fields in their declared order; see the comments for who sets what.
    float RadiusFraction = 0;      // spatial radius as a fraction of the larger image side
    std::int32_t RadiusOffset = 0; // pixels added to the radius (stays 0)
    float Gamma = 0;               // tone-mapping exponent
    float RedDark = 1, GreenDark = 1, BlueDark = 1, SaturationDark = 1;
    float RedBright = 1, GreenBright = 1, BlueBright = 1, SaturationBright = 1;
    float IntensRadiusPerSpan = 0; // part of the range sigma proportional to the log span
    float IntensRadius = 0;        // constant part of the range sigma, EV
    float LevelOffset = 0;         // grid level of the minimum log intensity: 2 or 10
    float Strength = 0;            // base-layer compression strength, 0 .. 1
    TUniversalBmpBase<float> Filtered;  // smoothed log intensity, 1 channel, compact
    std::int32_t SrcWidth = 0, SrcHeight = 0;
    std::int32_t Radius = 0;       // spatial sigma in pixels
    float MinLog = 0, MaxLog = 0;
    float InvSpan = 0;
    float LevelScale = 0;          // grid levels per EV
    std::int32_t Depth = 0;        // grid levels including the margins
    float RangeSigma = 0;
    float RangeSigmaPerSpan = 0;
    float InvRangeSigma = 0;
    TUniversalBmpBase<float> WeightGrid;  // accumulated weights, Depth channels per cell
    TUniversalBmpBase<float> ValueGrid;   // accumulated weighted log intensities
    std::int32_t Levels = 0;
    std::int32_t CellSize = 0;

    BilateralFilteredIntensity() = default;
    ~BilateralFilteredIntensity();
    BilateralFilteredIntensity(const BilateralFilteredIntensity&) = delete;
    BilateralFilteredIntensity& operator=(const BilateralFilteredIntensity&) = delete;

    // A number that changes whenever `Filtered` is written or replaced: every method here that
    // does so takes a new one from a process-wide counter, so no two objects, and no two states
    // of one object's plane, share a number (a new object has one of its own too). Whoever writes
    // into `Filtered` from outside calls FilteredChanged(). What keeps results derived from the
    // plane (TToneMapTileCache) compares it.
    std::uint64_t FilteredVersion() const { return Version; }
    void FilteredChanged() { Version = NewFilteredVersion(); }

    int ComputeRadius();
    void DeriveRangeParameters();
    // `measured`, when given, is MeasureLogRange of this very source, which then is not scanned
    // again.
    void PrepareFromSource(const TUniversalBmpBase<float>& source, const TLogRange* measured = nullptr);

    // The fast filter, two phases always run back to back on the same source (`measured` as for
    // PrepareFromSource). BuildGrid refuses a grid that cannot be held (EPlaneTooLarge) before
    // anything of the object changes, so `Filtered` and every field keep the last run's values.
    void BuildGrid(const TUniversalBmpBase<float>& source, bool tripleEma, const TLogRange* measured = nullptr);
    void SliceGrid(const TUniversalBmpBase<float>& source, bool lanczos);

    // The exact, slow reference. Raises "Floating point division by zero" when Radius is 0
    // ("Invalid floating point operation" when it is negative), before anything of the object
    // changes: `Filtered` and every field then keep the last run's values.
    void ExactBilateral(const TUniversalBmpBase<float>& source);
    // The same in two steps, so that the slow one may run on another thread and be stopped:
    // ExactBilateralInto computes the filtered plane into `result` (allocated there), counting
    // its rows in `progress` and giving up between rows once a stop is requested there; it
    // changes nothing of the object. Returns true when it ran to the end, false when it stopped.
    // Errors as ExactBilateral, before anything is allocated. AdoptExactResult then makes a
    // complete result of the same source the object's own, as ExactBilateral would have left it.
    bool ExactBilateralInto(const TUniversalBmpBase<float>& source, TUniversalBmpBase<float>& result,
                            TWorkProgress& progress) const;
    void AdoptExactResult(const TUniversalBmpBase<float>& source, const TUniversalBmpBase<float>& result);

    // Bytes the two grids of BuildGrid would take for `source` with the current parameters,
    // computed before anything is allocated (-1 when the count does not fit 64 bits).
    std::int64_t GridBytesFor(const TUniversalBmpBase<float>& source, bool tripleEma) const;
    // The same for a width x height plane whose values lie in `range`, before there is a plane.
    std::int64_t GridBytesFor(std::int32_t width, std::int32_t height, const TLogRange& range, bool tripleEma) const;

private:
    // What the opening step sets for a source, worked out without changing the object, so that
    // a filter can make its checks before it replaces anything.
    struct TOpening {
        std::int32_t SrcWidth = 0, SrcHeight = 0, Radius = 0;
        float MinLog = 0, MaxLog = 0, InvSpan = 0, RangeSigma = 0, RangeSigmaPerSpan = 0, InvRangeSigma = 0;
    };
    TOpening OpeningFor(const TUniversalBmpBase<float>& source, const TLogRange* measured) const;
    TOpening OpeningFor(std::int32_t width, std::int32_t height, const TLogRange& range) const;
    // Sizes `Filtered` for the opening's plane (a plane of the right size is kept) and then sets
    // the fields; running out of memory leaves every field as it was and `Filtered` empty.
    void Adopt(const TOpening& opening);

    std::uint64_t Version = NewFilteredVersion();
    static std::uint64_t NewFilteredVersion() {
        static std::atomic<std::uint64_t> last{0};
        return last.fetch_add(1, std::memory_order_relaxed) + 1;
    }
};

}  // namespace morvik
