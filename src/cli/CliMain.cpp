#include "cli/CliMain.h"

#include <cstdio>
#include <exception>
#include <map>

#include "cli/CliOptions.h"
#include "filter/BilateralFilteredIntensity.h"
#include "output/ImageWriters.h"
#include "output/ReferenceFile.h"
#include "pipeline/Controls.h"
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

}  // namespace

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
    try {
        // What a newly opened window holds, and where each of its track bars stands.
        BilateralFilteredIntensity filter;
        InitialiseLikeNewWindow(filter);
        std::map<std::string, int> positions;
        for (const TTrackBarInfo& bar : TrackBars) positions[bar.Name] = bar.Position;

        TUniversalBmpBase<float> colour, intensity;
        double t0 = ClockSeconds();
        const std::int32_t result = LoadExposures(options.Exposures, ClampExposureStep(float(options.Step)),
                                                  ClampCameraGamma(float(options.CameraGamma)), colour, intensity);
        if (result != 0) {
            const std::string& bad = options.Exposures[std::size_t(result - 1)];
            throw EInputError("Error loading JPG images: " + bad +
                              (result == 1 ? " holds no picture"
                                           : " holds no picture or differs in size from " + options.Exposures[0]));
        }
        Report(err, options.Times, "load", ClockSeconds() - t0);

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
        if (!options.PsnrReference.empty()) {
            TUniversalBmpBase<float> reference;
            if (!LoadReferenceFile(options.PsnrReference, reference))
                throw EInputError(options.PsnrReference + ": not a readable reference file");
            const TPsnrResult psnr = ComputePsnr(reference, filter.Filtered);
            if (!psnr.Compared)
                throw EInputError(options.PsnrReference + ": reference is " + std::to_string(reference.Width) + " x " +
                                  std::to_string(reference.Height) + ", the picture " +
                                  std::to_string(filter.Filtered.Width) + " x " +
                                  std::to_string(filter.Filtered.Height));
            out << "PSNR: " << FormatPsnr(psnr.Psnr) << " dB\n";
        }

        // Track-bar moves after the filter stage. A bar moved to where it already stands fires
        // no change in the window, so it changes nothing here either.
        for (const TBarMove& move : options.Bars) {
            int& position = positions[move.Name];
            if (position == move.Position) continue;
            position = move.Position;
            FindTrackBar(move.Name)->Apply(filter, move.Position);
        }

        if (!options.Output.empty()) {
            TBitmap24 bitmap;
            const double renderSeconds = RenderPreview(filter, colour, intensity, options.Mantiuk, bitmap);
            Report(err, options.Times, "render", renderSeconds);
            t0 = ClockSeconds();
            if (!SavePicture(bitmap, options.Output)) throw EInputError(options.Output + ": cannot create the file");
            Report(err, options.Times, "save", ClockSeconds() - t0);
        }
        if (!options.SaveReference.empty() && !SaveReferenceFile(options.SaveReference, filter.Filtered))
            throw EInputError(options.SaveReference + ": cannot write the reference file");
        return 0;
    } catch (const std::bad_alloc&) {
        err << Program << ": not enough memory for these exposures\n";
        return 1;
    } catch (const std::exception& e) {
        err << Program << ": " << OneLine(e.what()) << "\n";
        return 1;
    }
}

}  // namespace morvik::cli
