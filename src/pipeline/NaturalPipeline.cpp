/*
 * Takes a bracket of JPEG files from their names to a finished picture in three steps: merging
 * into radiance and log luminance, building a base layer from the log luminance, and tone-mapping
 * all three into pixels. The caller owns the planes and the filter and hands them from step to
 * step, so the stage must have run on the current log luminance before a render reads
 * filter.Filtered. Loading and the stage each weigh their memory need against what the system
 * reports free and throw ELoadTooLarge. The status texts are built from the merge report alone.
 */
#include "pipeline/NaturalPipeline.h"

#include "hdr/JpegDecoder.h"
#include "hdr/ResponseCurve.h"
#include "output/HdrExport.h"
#include "output/ImageWriters.h"
#include "pipeline/BracketExposures.h"
#include "pipeline/MemoryBudget.h"
#include "pipeline/PreviewPipeline.h"
#include "tonemap/NaturalRender.h"

namespace morvik {

TNaturalMergeSettings NaturalMergeSettingsFor(float exposureStep, float cameraGamma, TResponseKind response) {
    TNaturalMergeSettings settings;
    settings.Response = response;
    settings.ExposureStep = exposureStep;
    settings.CameraGamma = cameraGamma;
    return settings;
}

std::int32_t LoadNatural(const std::vector<std::string>& names, float exposureStep, float cameraGamma,
                         TUniversalBmpBase<float>& radiance, TUniversalBmpBase<float>& logLuminance,
                         TNaturalMergeReport& report, TResponseKind response, bool align, bool deghost) {
    // As the specified load: refused from the first file's header before anything is allocated,
    // built in temporaries and handed over only when complete.
    TJpegInfo first;
    // An empty list or an unreadable header skips the check and goes on to the merge. Aligning or
    // removing ghosts, either one, makes the merge hold whole decoded pictures, which raises the
    // charge.
    if (!names.empty() && ReadJpegInfo(names[0], first) && first.Width > 0 && first.Height > 0)
        CheckNaturalLoadFits(names, first.Width, first.Height, AvailableMemoryBytes(), align || deghost);
    TUniversalBmpBase<float> newRadiance, newLog;
    TNaturalMergeReport newReport;
    TNaturalMergeSettings settings = NaturalMergeSettingsFor(exposureStep, cameraGamma, response);
    settings.Align = align;
    settings.Deghost = deghost;
    // The files' own exposures, read from their headers alone; the merge gives them to the frames
    // by brightness, darkest first.
    const TBracketExposures metadata = ReadBracketExposures(names);
    settings.Exposures = RelativeExposuresDarkestFirst(metadata);
    const std::int32_t result = NaturalMergeFiles(names, settings, newRadiance, newReport, &newLog);
    if (result != 0) return result;
    // A single file has no ratio to explain, so it gets no note. An empty Reason means that
    // reading the headers raised no complaint, yet the merge still used the step.
    if (newReport.ExposureSource == TExposureSource::Step && names.size() > 1)
        newReport.ExposureNote = metadata.Reason.empty() ? "the files' exposures are inconsistent" : metadata.Reason;
    // The caller's planes and report are touched only from here on, so an error code or exception
    // above leaves the previous picture and its report matching.
    radiance.TakeOver(newRadiance);
    logLuminance.TakeOver(newLog);
    report = newReport;
    return 0;
}

std::int32_t ExportNaturalRadiance(const std::vector<std::string>& names, float exposureStep, float cameraGamma,
                                   TResponseKind response, const std::string& fileName,
                                   const TUniversalBmpBase<float>* loaded, bool align, bool deghost) {
    // With a plane in hand the names and merge settings are ignored, so the caller must make sure
    // that it really came from those files with those settings.
    if (loaded != nullptr) {
        ExportRadiance(*loaded, fileName);
        return 0;
    }
    TUniversalBmpBase<float> radiance, logLuminance;
    TNaturalMergeReport report;
    const std::int32_t result =
        LoadNatural(names, exposureStep, cameraGamma, radiance, logLuminance, report, response, align, deghost);
    if (result == 0) ExportRadiance(radiance, fileName);
    return result;
}

namespace {

std::string ExposuresText(const TNaturalMergeReport& report) {
    // The exposures a natural load is given are the files' EXIF ones.
    std::string text = report.ExposureSource == TExposureSource::Given
                           ? "exposures: EXIF" + ExposureRatiosText(report.Exposures)
                           : ExposureSourceText(report.ExposureSource, report.Exposures);
    if (!report.ExposureNote.empty()) text += " (" + report.ExposureNote + ")";
    return text;
}

}  // namespace

std::string NaturalStatusText(const TNaturalMergeReport& report) {
    std::string text = ExposuresText(report) + "; " + ResponseStatusText(report.Response.Status, report.Response.UsablePixels);
    if (report.AlignAsked) text += "; " + AlignmentText(report.Alignment);
    if (report.Ghosts.Done) text += "; " + GhostText(report.Ghosts);
    return text;
}

std::string NaturalFallbackText(const TNaturalMergeReport& report) {
    std::string text;
    // LoadNatural adds a note when the step stood in for the files' own exposures, so a note marks
    // a fallback even though the source itself is plain Step.
    if (report.ExposureSource == TExposureSource::EstimateFellBack || !report.ExposureNote.empty())
        text = ExposuresText(report);
    const TResponseStatus status = report.Response.Status;
    if (status == TResponseStatus::FallbackOneFrame || status == TResponseStatus::FallbackTooFewPixels ||
        status == TResponseStatus::FallbackUnsolvable) {
        if (!text.empty()) text += "; ";
        text += ResponseStatusText(status, report.Response.UsablePixels);
    }
    return text;
}

float NaturalContrastOf(const TNaturalMergeReport& report) { return float(ResponseContrast(report.Response)); }

double RunNaturalStage(const TNaturalLook& look, const TUniversalBmpBase<float>& logLuminance,
                       BilateralFilteredIntensity& filter) {
    const double t0 = ClockSeconds();
    const std::int64_t available = AvailableMemoryBytes();
    if (available < 0) {
        NaturalBase(look, logLuminance, filter);
        return ClockSeconds() - t0;
    }
    // The plane is scanned for its range once, here: the grid takes the same range.
    const TLogRange range = MeasureLogRange(logLuminance);
    // Dividing by the contrast turns the look's range sigma into scene EV: 0.6 at contrast 1.5
    // gives 0.4. A higher contrast therefore means a finer, larger grid.
    const std::int64_t grid =
        NaturalGridBytes(logLuminance, range, look.SpatialSigma, look.RangeSigma / look.Contrast, look.TripleEma);
    // A negative size means the count overflowed 64 bits. It needs its own test, because compared
    // with the free bytes alone it would pass as small. The filter is still untouched when this
    // throws.
    if (grid < 0 || grid > available)
        throw ELoadTooLarge("Cannot make the base layer: its grid at these sigmas needs more memory than is free");
    NaturalBase(look, logLuminance, filter, &range);
    return ClockSeconds() - t0;
}

double RenderNaturalPreview(const TNaturalLook& look, const TUniversalBmpBase<float>& radiance,
                            const TUniversalBmpBase<float>& logLuminance, const BilateralFilteredIntensity& filter,
                            TBitmap24& bitmap) {
    return RenderNatural(look, radiance, logLuminance, filter.Filtered, bitmap);
}

bool SaveNaturalPreview(const TNaturalLook& look, const TUniversalBmpBase<float>& radiance,
                        const TUniversalBmpBase<float>& logLuminance, const BilateralFilteredIntensity& filter,
                        const std::string& fileName, double& renderSeconds) {
    const double t0 = ClockSeconds();
    const TNaturalRender render(look, radiance, logLuminance, filter.Filtered);
    renderSeconds = ClockSeconds() - t0;
    TPictureRows picture;
    picture.Width = render.Width();
    picture.Height = render.Height();
    // The lambda holds render by reference, so picture must not be drawn from after this function
    // returns. Bands are drawn on several threads at once, so Rows must not change shared state.
    picture.Draw = [&render](int first, int count, unsigned char* bgr, std::size_t stride) {
        render.Rows(first, count, bgr, stride);
    };
    return SavePicture(picture, fileName);
}

}  // namespace morvik
