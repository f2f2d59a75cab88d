#include "cli/CliMain.h"

#include <cstdio>
#include <exception>
#include <functional>
#include <map>

#include "cli/Batch.h"
#include "cli/CliOptions.h"
#include "filter/BilateralFilteredIntensity.h"
#include "output/ImageWriters.h"
#include "output/ReferenceFile.h"
#include "pipeline/BracketExposures.h"
#include "pipeline/Controls.h"
#include "pipeline/NaturalPipeline.h"
#include "pipeline/NewWindow.h"
#include "pipeline/PreviewPipeline.h"

namespace morvik::cli {
namespace {

constexpr const char* Program = "morvik-hdr-cli";

// Thrown for an input that cannot be used; the message is one line naming the file.
struct EInputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void Report(std::ostream& err, bool enabled, const char* stage, double seconds) {
    if (enabled) err << stage << ": " << FormatSeconds(seconds) << " s\n";
}

[[noreturn]] void ThrowLoadError(const TCliOptions& options, std::int32_t result) {
    const std::string& bad = options.Exposures[std::size_t(result - 1)];
    throw EInputError("Error loading JPG images: " + bad +
                      (result == 1 ? " holds no picture"
                                   : " holds no picture or differs in size from " + options.Exposures[0]));
}

// --psnr FILE: the PSNR of the filter output against the reference file, on standard output.
void ReportPsnr(const std::string& referenceFile, const TUniversalBmpBase<float>& filtered, std::ostream& out) {
    TUniversalBmpBase<float> reference;
    if (!LoadReferenceFile(referenceFile, reference))
        throw EInputError(referenceFile + ": not a readable reference file");
    const TPsnrResult psnr = ComputePsnr(reference, filtered);
    if (!psnr.Compared)
        throw EInputError(referenceFile + ": reference is " + std::to_string(reference.Width) + " x " +
                          std::to_string(reference.Height) + ", the picture " + std::to_string(filtered.Width) +
                          " x " + std::to_string(filtered.Height));
    out << "PSNR: " << FormatPsnr(psnr.Psnr) << " dB\n";
}

// -o (the picture that `save` renders into the file it is given, with SavePicture's result and the
// seconds of the render's scan; the rows are drawn while they are written, so that "save" times
// drawing, encoding and writing) and --save-reference (the filter output).
void WriteOutputs(const TCliOptions& options, std::ostream& err, const TUniversalBmpBase<float>& filtered,
                  const std::function<bool(const std::string&, double&)>& save) {
    if (!options.Output.empty()) {
        const double t0 = ClockSeconds();
        double renderSeconds = -1;  // set once the render's scan is done
        bool saved = false;
        try {
            saved = save(options.Output, renderSeconds);
        } catch (...) {
            if (renderSeconds >= 0) Report(err, options.Times, "render", renderSeconds);
            throw;
        }
        Report(err, options.Times, "render", renderSeconds);
        if (!saved) throw EInputError(options.Output + ": cannot create the file");
        Report(err, options.Times, "save", ClockSeconds() - t0 - renderSeconds);
    }
    if (!options.SaveReference.empty() && !SaveReferenceFile(options.SaveReference, filtered))
        throw EInputError(options.SaveReference + ": cannot write the reference file");
}

// The natural look, from the files to the written outputs, as the window runs it with
// "Natural look" ticked: the bars stand where the moves leave them (the base and the picture
// depend only on where the bars end up), so the moves are applied before the stage.
int RunNatural(const TCliOptions& options, std::ostream& out, std::ostream& err) {
    TBarPositions positions = StartPositions();
    for (const TBarMove& move : options.Bars)
        positions[std::size_t(FindTrackBar(move.Name) - TrackBars.data())] = move.Position;

    TUniversalBmpBase<float> radiance, logLuminance;
    TNaturalMergeReport report;
    double t0 = ClockSeconds();
    // The frames' own exposures come from their EXIF data when every file has it; the step is the
    // fallback, read from that data too with --step auto (the same rule as the specified look).
    double step = options.Step;
    if (options.StepAuto) step = StepOrDefault(ReadBracketExposures(options.Exposures));
    const std::int32_t result =
        LoadNatural(options.Exposures, ClampExposureStep(float(step)), ClampCameraGamma(float(options.CameraGamma)),
                    radiance, logLuminance, report, options.Response, options.Align, options.Deghost);
    if (result != 0) ThrowLoadError(options, result);
    Report(err, options.Times, "load", ClockSeconds() - t0);
    if (options.Align) err << Program << ": " << OneLine(AlignmentText(report.Alignment)) << "\n";
    if (options.Deghost) err << Program << ": " << OneLine(GhostText(report.Ghosts)) << "\n";
    if (const std::string fallback = NaturalFallbackText(report); !fallback.empty())
        err << Program << ": " << OneLine(fallback) << "\n";

    const TNaturalLook look = NaturalLookAt(positions, NaturalContrastOf(report));
    BilateralFilteredIntensity filter;
    InitialiseLikeNewWindow(filter);
    Report(err, options.Times, "bilateral", RunNaturalStage(look, logLuminance, filter));
    if (options.Exact) {
        t0 = ClockSeconds();
        NaturalExactBase(look, logLuminance, filter);
        Report(err, options.Times, "exact bilateral", ClockSeconds() - t0);
    }
    if (!options.PsnrReference.empty()) ReportPsnr(options.PsnrReference, filter.Filtered, out);
    WriteOutputs(options, err, filter.Filtered, [&](const std::string& name, double& renderSeconds) {
        return SaveNaturalPreview(look, radiance, logLuminance, filter, name, renderSeconds);
    });
    if (!options.HdrOutput.empty()) {
        t0 = ClockSeconds();
        ExportNaturalRadiance(options.Exposures, 0, 0, options.Response, options.HdrOutput, &radiance);
        Report(err, options.Times, "hdr export", ClockSeconds() - t0);
    }
    return 0;
}

}  // namespace

int RunOneBracket(const TCliOptions& options, std::ostream& out, std::ostream& err) {
    try {
        if (options.Look == TLook::Natural) return RunNatural(options, out, err);
        // What a newly opened window holds, and where each of its track bars stands.
        BilateralFilteredIntensity filter;
        InitialiseLikeNewWindow(filter);
        std::map<std::string, int> positions;
        for (const TTrackBarInfo& bar : TrackBars) positions[bar.Name] = bar.Position;

        TUniversalBmpBase<float> colour, intensity;
        double t0 = ClockSeconds();
        // --step auto: the step from the files' metadata (read from their headers alone), else the
        // field's starting value.
        double step = options.Step;
        TBracketExposures bracket;
        if (options.StepAuto) {
            bracket = ReadBracketExposures(options.Exposures);
            step = StepOrDefault(bracket);
        }
        std::vector<int> ranks;
        TAlignReport alignment;
        TGhostReport ghosts;
        const std::int32_t result = LoadExposures(options.Exposures, ClampExposureStep(float(step)),
                                                  ClampCameraGamma(float(options.CameraGamma)), colour, intensity,
                                                  options.StepAuto ? &ranks : nullptr,
                                                  options.Align ? &alignment : nullptr,
                                                  options.Deghost ? &ghosts : nullptr);
        if (result != 0) ThrowLoadError(options, result);
        if (options.StepAuto && !bracket.HasStep)
            err << Program << ": --step auto: " << OneLine(bracket.Reason) << "; using the step "
                << ExposureStepField.Text(step) << "\n";
        if (options.StepAuto)
            if (const std::string warning = OrderWarning(bracket, ranks, options.Exposures); !warning.empty())
                err << Program << ": warning: " << OneLine(warning) << "\n";
        Report(err, options.Times, "load", ClockSeconds() - t0);
        if (options.Align) err << Program << ": " << OneLine(AlignmentText(alignment)) << "\n";
        if (options.Deghost) err << Program << ": " << OneLine(GhostText(ghosts)) << "\n";

        TBilateralOptions filterOptions;
        filterOptions.TripleEma = options.TripleEma;
        filterOptions.Lanczos = options.Lanczos;
        const double displayGamma = options.DisplayGamma;
        const double stageSeconds =
            RunBilateralStage(filter, intensity, filterOptions, nullptr, [&] { return displayGamma; });
        Report(err, options.Times, "bilateral", stageSeconds);

        if (options.Exact) {
            t0 = ClockSeconds();
            filter.ExactBilateral(intensity);
            Report(err, options.Times, "exact bilateral", ClockSeconds() - t0);
        }
        if (!options.PsnrReference.empty()) ReportPsnr(options.PsnrReference, filter.Filtered, out);

        // Track-bar moves after the filter stage. A bar moved to where it already stands fires
        // no change in the window, so it changes nothing here either.
        for (const TBarMove& move : options.Bars) {
            int& position = positions[move.Name];
            if (position == move.Position) continue;
            position = move.Position;
            FindTrackBar(move.Name)->Apply(filter, move.Position);
        }

        // The colour ratios are needed for nothing after the picture: its render consumes them.
        WriteOutputs(options, err, filter.Filtered, [&](const std::string& name, double& renderSeconds) {
            return SavePreview(filter, colour, intensity, options.Mantiuk, name, renderSeconds);
        });
        if (!options.HdrOutput.empty()) {
            // The specified look's planes are not radiance: the files are merged as the natural
            // look merges them.
            t0 = ClockSeconds();
            const std::int32_t exported =
                ExportNaturalRadiance(options.Exposures, ClampExposureStep(float(step)),
                                      ClampCameraGamma(float(options.CameraGamma)), options.Response, options.HdrOutput,
                                      nullptr, options.Align, options.Deghost);
            if (exported != 0) ThrowLoadError(options, exported);
            Report(err, options.Times, "hdr export", ClockSeconds() - t0);
        }
        return 0;
    } catch (const std::bad_alloc&) {
        err << Program << ": not enough memory for these exposures\n";
        return 1;
    } catch (const std::exception& e) {
        err << Program << ": " << OneLine(e.what()) << "\n";
        return 1;
    }
}

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    TCliOptions options;
    if (std::string error = ParseCliOptions(args, options); !error.empty()) {
        err << Program << ": " << error << "\n";
        return 2;
    }
    if (options.Help) {
        out << CliUsage();
        return 0;
    }
    if (options.Version) {
        out << CliVersionText();
        return 0;
    }
    if (options.Batch.Active()) return RunBatch(options, out, err);
    return RunOneBracket(options, out, err);
}

}  // namespace morvik::cli
