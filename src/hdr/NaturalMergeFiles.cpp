// The whole natural load: decoding, ordering, deciding exposures and response, merging.
#include <algorithm>
#include <chrono>
#include <memory>

#include "hdr/ExposureHeaders.h"
#include "hdr/ExposureOrder.h"
#include "hdr/InterleavedBracket.h"
#include "hdr/NaturalMerge.h"
#include "hdr/ParallelDecode.h"
#include "hdr/StreamedMerge.h"
#include "hdr/WeightedMerge.h"

namespace morvik {

namespace {

double SecondsSince(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// The relative exposures and the response of `count` ordered ranks, into `report`.
void DecideExposuresAndResponse(const TSourceHdrBitmap* ranks, int count, const TNaturalMergeSettings& settings,
                                TNaturalMergeReport& report) {
    report.ExposureSource = TExposureSource::Step;
    report.Exposures = StepExposures(count, settings.ExposureStep);
    if (int(settings.Exposures.size()) == count) {
        report.Exposures = settings.Exposures;
        report.ExposureSource = TExposureSource::Given;
    } else if (settings.EstimateExposures && count > 1) {
        report.Exposures = EstimateExposures(ranks, count, CameraGammaResponse(settings.CameraGamma),
                                             settings.ExposureStep, report.ExposureSource);
    }
    report.Response = settings.Response == TResponseKind::Calibrated
                          ? CalibrateResponse(ranks, count, report.Exposures, settings.CameraGamma, settings.Calibration)
                          : CameraGammaResponse(settings.CameraGamma);
}

// The load of a bracket decoded into its radiance plane's rows, without whole decoded pictures:
// for up to four files that every header check passed, without alignment, ghost removal or the
// exposure estimate (which want the pictures whole). Returns false, with nothing set, when the
// decoding ran into trouble: the whole-picture load then decides what to report.
bool MergeInterleaved(THeaders& headers, const TNaturalMergeSettings& settings, TUniversalBmpBase<float>& radiance,
                      TNaturalMergeReport& report, TUniversalBmpBase<float>* logLuminance,
                      std::chrono::steady_clock::time_point start) {
    const int count = headers.Usable;
    TUniversalBmpBase<float> merged, logs;
    std::unique_ptr<TSourceHdrBitmap[]> frames(new TSourceHdrBitmap[std::size_t(count)]);
    // The log plane is allocated first, so that the decoders that finish early fault its pages in.
    if (logLuminance != nullptr) logs.Allocate(headers.Size.Width, headers.Size.Height, 1, 0, 0);
    if (!DecodeIntoRadianceRows(headers, merged, frames.get(), logLuminance != nullptr ? &logs : nullptr)) return false;
    // Darkest first, as OrderExposures orders whole pictures (the same sort of the same keys), in
    // views of their own: handing on views would make owners of them.
    std::vector<std::int32_t> keys(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) keys[std::size_t(i)] = frames[i].BrightnessSum;
    const std::vector<int> order = RankOrder(keys.data(), count);
    std::unique_ptr<TSourceHdrBitmap[]> ranks(new TSourceHdrBitmap[std::size_t(count)]);
    for (int r = 0; r < count; ++r) {
        ranks[r].Pixels.ViewOf(frames[order[std::size_t(r)]].Pixels);
        ranks[r].BrightnessSum = frames[order[std::size_t(r)]].BrightnessSum;
    }
    report.AlignAsked = false;
    report.DecodeSeconds = SecondsSince(start);
    const auto decided = std::chrono::steady_clock::now();
    DecideExposuresAndResponse(ranks.get(), count, settings, report);
    report.CalibrationSeconds = SecondsSince(decided);
    const auto merging = std::chrono::steady_clock::now();
    NaturalMergeInterleaved(ranks.get(), count, report.Exposures, report.Response, merged,
                            logLuminance != nullptr ? &logs : nullptr);
    radiance.TakeOver(merged);
    if (logLuminance != nullptr) logLuminance->TakeOver(logs);
    report.MergeSeconds = SecondsSince(merging);
    return true;
}

}  // namespace

std::int32_t NaturalMergeFiles(const std::vector<std::string>& names, const TNaturalMergeSettings& settings,
                               TUniversalBmpBase<float>& radiance, TNaturalMergeReport& report,
                               TUniversalBmpBase<float>* logLuminance) {
    const auto start = std::chrono::steady_clock::now();
    const int count = int(names.size());
    if (count == 0) return 1;  // no first file: reported like an unusable first file
    std::unique_ptr<TSourceHdrBitmap[]> ranks(new TSourceHdrBitmap[std::size_t(count)]);
    THeaders headers = ReadHeaders(names);
    if (!headers.AllUsable()) return DecodeAll(headers, ranks.get());
    const bool estimates = settings.EstimateExposures && count > 1 && int(settings.Exposures.size()) != count;
    if (!settings.Align && !settings.Deghost && !estimates && count <= InterleavedMostFrames &&
        MergeInterleaved(headers, settings, radiance, report, logLuminance, start))
        return 0;

    const std::int32_t result = DecodeInBands(headers, ranks.get());
    if (result != 0) return result;
    report.AlignAsked = settings.Align;
    if (settings.Align) report.Alignment = AlignAndCrop(ranks.get(), count);
    OrderExposures(ranks.get(), count);
    report.DecodeSeconds = SecondsSince(start);

    const auto decided = std::chrono::steady_clock::now();
    DecideExposuresAndResponse(ranks.get(), count, settings, report);
    report.CalibrationSeconds = SecondsSince(decided);

    const auto merging = std::chrono::steady_clock::now();
    TUniversalBmpBase<float> merged, logs;
    if (settings.Deghost) {
        const TGhostWeights weights = FindGhosts(ranks.get(), count);
        report.Ghosts = GhostReportOf(weights, SecondsSince(merging));
        NaturalMergeRanksWeighted(ranks.get(), count, report.Exposures, report.Response, weights, merged,
                                  logLuminance != nullptr ? &logs : nullptr);
    } else {
        // The decoded frames are not needed after the merge: their memory goes back as it proceeds.
        NaturalMergeRanksConsuming(ranks.get(), count, report.Exposures, report.Response, merged,
                                   logLuminance != nullptr ? &logs : nullptr);
    }
    radiance.TakeOver(merged);
    if (logLuminance != nullptr) logLuminance->TakeOver(logs);
    report.MergeSeconds = SecondsSince(merging);
    return 0;
}

}  // namespace morvik
