/*
 * Turns exposure time, f-number and ISO into one relative exposure per file, and from these
 * derives a darkest-first order, a step between neighbours and display texts. Frames are judged
 * one by one first; the order, the EV offsets and the step follow only when every frame passed,
 * and otherwise a reason is recorded instead. The later queries work on that finished result alone
 * and read no metadata again. Frames stay in file order throughout, so the entries of the order
 * are file indices.
 */
#include "pipeline/BracketExposures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "pipeline/Controls.h"

namespace morvik {

namespace {

// The format must take exactly one double; text beyond 63 characters is cut off.
std::string Printf(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// One decimal, without a trailing ".0": 1.8, 8, 11, 5.6.
std::string OneDecimal(double value) {
    std::string text = Printf("%.1f", value);
    // The size test comes first because size() - 2 would wrap around on a shorter text. The ".0"
    // is looked for after rounding, so 7.96 becomes "8.0" and then "8".
    if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
    return text;
}

// The frame's values checked in the order a reader would look for them; the first fault wins.
TFrameExposure FrameOf(const TExposureMetadata& m) {
    TFrameExposure f;
    if (!m.HasExif) {
        f.Problem = m.Problem.empty() ? "no EXIF data" : m.Problem;
    } else if (!m.ExposureTime.Present) {
        // NaN is tested before the sign because it also fails "> 0" and would otherwise be
        // reported as not positive. An infinite time passes both tests and is caught by the
        // one-hour limit.
        f.Problem = "no exposure time";
    } else if (std::isnan(m.ExposureTime.Value)) {
        f.Problem = "exposure time has a zero denominator";
    } else if (!(m.ExposureTime.Value > 0)) {
        f.Problem = "exposure time " + Printf("%g", m.ExposureTime.Value) + " s is not positive";
    } else if (m.ExposureTime.Value > LongestExposureSeconds) {
        f.Problem = "exposure time " + Printf("%g", m.ExposureTime.Value) + " s is more than an hour";
    } else if (!m.FNumber.Present) {
        f.Problem = "no f-number";
    } else if (std::isnan(m.FNumber.Value)) {
        f.Problem = "f-number has a zero denominator";
    } else if (!(m.FNumber.Value > 0) || !std::isfinite(m.FNumber.Value)) {
        f.Problem = "f-number " + Printf("%g", m.FNumber.Value) + " is not positive";
    } else if (!m.Iso.Present) {
        f.Problem = "no ISO";
    } else if (!(m.Iso.Value > 0) || !std::isfinite(m.Iso.Value)) {
        f.Problem = "ISO " + Printf("%g", m.Iso.Value) + " is not positive";
    } else {
        f.Valid = true;
        f.Time = m.ExposureTime.Value;
        f.FNumber = m.FNumber.Value;
        f.Iso = m.Iso.Value;
        // Doubling the time or the ISO doubles this; the f-number counts squared. 1/50 s at f/2
        // and ISO 100 gives 0.02 * 100 / 4 = 0.5.
        f.Relative = f.Time * f.Iso / (f.FNumber * f.FNumber);
        f.Text = ExposureTimeText(f.Time) + " " + FNumberText(f.FNumber) + " " + IsoText(f.Iso);
        return f;
    }
    f.Text = "no exposure metadata (" + f.Problem + ")";
    return f;
}

// Every index must lie inside `names`; OrderWarning compares the sizes before it calls this.
std::string NameList(const std::vector<int>& files, const std::vector<std::string>& names) {
    std::string list;
    for (int i : files) {
        if (!list.empty()) list += ", ";
        list += names[std::size_t(i)];
    }
    return list;
}

}  // namespace

// Expects a positive time. Below one second it shows the reciprocal, with a decimal only under 10:
// 0.4 s gives "1/2.5 s", 0.004 s gives "1/250 s".
std::string ExposureTimeText(double seconds) {
    if (seconds < 1.0) {
        const double x = 1.0 / seconds;
        return "1/" + (x < 10.0 ? OneDecimal(x) : Printf("%.0f", x)) + " s";
    }
    // A time this close to a whole second drops its decimal: 1.96 s reads "2 s", where the line
    // below would give "2.0 s".
    if (std::fabs(seconds - std::round(seconds)) < 0.05) return Printf("%.0f", seconds) + " s";
    return Printf("%.1f", seconds) + " s";
}

std::string FNumberText(double fNumber) { return "f/" + OneDecimal(fNumber); }

std::string IsoText(double iso) { return "ISO " + Printf("%.0f", iso); }

std::string EvOffsetText(double ev) {
    const std::string magnitude = Printf("%.1f", std::fabs(ev));
    // Compared after rounding, so that an offset such as -0.04 shows no sign.
    if (magnitude == "0.0") return "0.0 EV";
    return (ev < 0 ? "\u2212" : "+") + magnitude + " EV";
}

TBracketExposures BracketExposuresOf(const std::vector<std::string>& names,
                                     const std::vector<TExposureMetadata>& metadata) {
    TBracketExposures b;
    const int count = int(metadata.size());
    b.Frames.reserve(metadata.size());
    for (const TExposureMetadata& m : metadata) b.Frames.push_back(FrameOf(m));

    int firstInvalid = -1, invalid = 0;
    for (int i = 0; i < count; ++i)
        if (!b.Frames[std::size_t(i)].Valid) {
            if (firstInvalid < 0) firstInvalid = i;
            ++invalid;
        }
    if (count == 0) {
        b.Reason = "no files";
        return b;
    }
    if (firstInvalid >= 0) {
        // `names` may be shorter than `metadata`; the reason then starts with an empty name.
        const std::string name = std::size_t(firstInvalid) < names.size() ? names[std::size_t(firstInvalid)] : "";
        b.Reason = name + ": no exposure metadata (" + b.Frames[std::size_t(firstInvalid)].Problem + ")";
        // The first invalid file is already named, so the rest are counted: two invalid files give
        // "and 1 more file without", three give "and 2 more files without".
        if (invalid > 1) b.Reason += ", and " + std::to_string(invalid - 1) + " more file" + (invalid > 2 ? "s" : "") +
                                     " without";
        return b;
    }
    b.AllValid = true;
    b.Order.resize(std::size_t(count));
    for (int i = 0; i < count; ++i) b.Order[std::size_t(i)] = i;
    // Stable, so files of equal exposure keep their file order.
    std::stable_sort(b.Order.begin(), b.Order.end(), [&](int l, int r) {
        return b.Frames[std::size_t(l)].Relative < b.Frames[std::size_t(r)].Relative;
    });

    // The EV offsets count from the middle frame (the darker of the two middle ones for an even
    // count, so that one frame always shows 0.0 EV).
    const double middle = b.Frames[std::size_t(b.Order[std::size_t((count - 1) / 2)])].Relative;
    // The offset can only be added here, once the middle frame is known; a frame with four times
    // its exposure gets "+2.0 EV".
    for (TFrameExposure& f : b.Frames) f.Text += " (" + EvOffsetText(std::log2(f.Relative / middle)) + ")";

    // A single valid frame still leaves with AllValid, its order and a "0.0 EV" text; only the
    // step is absent.
    if (count < 2) {
        b.Reason = "a single exposure implies no step";
        return b;
    }
    // The arithmetic mean of the neighbour ratios: relative exposures 1, 4, 8 give (4 + 2) / 2 =
    // 3.
    double sum = 0;
    for (int k = 0; k + 1 < count; ++k)
        sum += b.Frames[std::size_t(b.Order[std::size_t(k + 1)])].Relative /
               b.Frames[std::size_t(b.Order[std::size_t(k)])].Relative;
    b.MeanRatio = sum / double(count - 1);
    b.HasStep = true;
    // MeanRatio stays unrounded; only the step is rounded and clamped, so 1.987 becomes 1.99
    // before the clamp.
    b.Step = ExposureStepField.Clamp(std::round(b.MeanRatio * 100.0) / 100.0);
    return b;
}

TBracketExposures ReadBracketExposures(const std::vector<std::string>& names) {
    std::vector<TExposureMetadata> metadata;
    metadata.reserve(names.size());
    for (const std::string& name : names) metadata.push_back(ReadExposureMetadata(name));
    return BracketExposuresOf(names, metadata);
}

double StepOrDefault(const TBracketExposures& bracket) {
    return bracket.HasStep ? bracket.Step : ExposureStepField.Default;
}

std::vector<double> RelativeExposuresDarkestFirst(const TBracketExposures& bracket) {
    // AllValid also guarantees at least one frame, which the access to Order[0] below relies on.
    if (!bracket.AllValid) return {};
    std::vector<double> exposures;
    const double darkest = bracket.Frames[std::size_t(bracket.Order[0])].Relative;
    for (int i : bracket.Order) exposures.push_back(bracket.Frames[std::size_t(i)].Relative / darkest);
    return exposures;
}

std::string OrderWarning(const TBracketExposures& bracket, const std::vector<int>& brightnessRanks,
                         const std::vector<std::string>& names) {
    if (!bracket.AllValid || brightnessRanks.size() != bracket.Frames.size() || names.size() != bracket.Frames.size())
        return {};
    // Comparing neighbours is enough, as a sequence that never falls between neighbours never
    // falls at all. The strict comparison lets equal exposures stand in either order.
    bool agree = true;
    for (std::size_t r = 0; r + 1 < brightnessRanks.size(); ++r)
        if (bracket.Frames[std::size_t(brightnessRanks[r])].Relative >
            bracket.Frames[std::size_t(brightnessRanks[r + 1])].Relative)
            agree = false;
    if (agree) return {};
    return "the exposure metadata orders the files " + NameList(bracket.Order, names) +
           " (darkest first), their brightness " + NameList(brightnessRanks, names) +
           ": the brightness order is used";
}

}  // namespace morvik
