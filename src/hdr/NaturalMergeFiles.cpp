// The whole natural load: decoding, ordering, deciding exposures and response, merging.
#include <algorithm>
#include <chrono>
#include <memory>

#include "hdr/NaturalMerge.h"
#include "hdr/ExposureOrder.h"
#include "hdr/WeightedMerge.h"

namespace morvik {

std::int32_t NaturalMergeFiles(const std::vector<std::string>& names, const TNaturalMergeSettings& settings,
                               TUniversalBmpBase<float>& radiance, TNaturalMergeReport& report,
                               TUniversalBmpBase<float>* logLuminance) {
    const auto seconds = [](std::chrono::steady_clock::time_point from) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    };
    const auto start = std::chrono::steady_clock::now();
    const int count = int(names.size());
    std::unique_ptr<TSourceHdrBitmap[]> ranks(new TSourceHdrBitmap[std::size_t(std::max(count, 1))]);
    const std::int32_t result = LoadExposuresInBands(names, ranks.get());
    if (result != 0) return result;
    report.AlignAsked = settings.Align;
    if (settings.Align) report.Alignment = AlignAndCrop(ranks.get(), count);
    OrderExposures(ranks.get(), count);
    report.DecodeSeconds = seconds(start);

    const auto decided = std::chrono::steady_clock::now();
    report.ExposureSource = TExposureSource::Step;
    report.Exposures = StepExposures(count, settings.ExposureStep);
    if (int(settings.Exposures.size()) == count) {
        report.Exposures = settings.Exposures;
        report.ExposureSource = TExposureSource::Given;
    } else if (settings.EstimateExposures && count > 1) {
        report.Exposures = EstimateExposures(ranks.get(), count, CameraGammaResponse(settings.CameraGamma),
                                             settings.ExposureStep, report.ExposureSource);
    }
    report.Response = settings.Response == TResponseKind::Calibrated
                          ? CalibrateResponse(ranks.get(), count, report.Exposures, settings.CameraGamma,
                                              settings.Calibration)
                          : CameraGammaResponse(settings.CameraGamma);
    report.CalibrationSeconds = seconds(decided);

    const auto merging = std::chrono::steady_clock::now();
    TUniversalBmpBase<float> merged, logs;
    if (settings.Deghost) {
        const TGhostWeights weights = FindGhosts(ranks.get(), count);
        report.Ghosts = GhostReportOf(weights, seconds(merging));
        NaturalMergeRanksWeighted(ranks.get(), count, report.Exposures, report.Response, weights, merged,
                                  logLuminance != nullptr ? &logs : nullptr);
    } else {
        // The decoded frames are not needed after the merge: their memory goes back as it proceeds.
        NaturalMergeRanksConsuming(ranks.get(), count, report.Exposures, report.Response, merged,
                                   logLuminance != nullptr ? &logs : nullptr);
    }
    radiance.TakeOver(merged);
    if (logLuminance != nullptr) logLuminance->TakeOver(logs);
    report.MergeSeconds = seconds(merging);
    return 0;
}

}  // namespace morvik
