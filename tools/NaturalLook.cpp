// morvik-natural: the natural look from the command line, for trying out and tuning its
// parameters on brackets of JPEG files.
//
//   morvik-natural [options] EXPOSURE.jpg... -o OUT.bmp|OUT.jpg
//
// Loads the exposures as the window does (decoded, ordered darkest first), merges them into
// relative radiance, filters the log luminance with the bilateral grid at the look's sigmas and
// tone-maps into a 24-bit picture. Every parameter of the look has an option; the defaults are
// the look's own. --psnr compares the grid's base layer with the exact bilateral filter at the
// same sigmas instead of writing a picture.
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "core/CpuFeatures.h"
#include "filter/BilateralFilteredIntensity.h"
#include "hdr/NaturalMerge.h"
#include "output/ImageWriters.h"
#include "pipeline/PreviewPipeline.h"
#include "tonemap/NaturalToneMap.h"

using namespace morvik;

namespace {

// The caller picks the stream: a help request prints to standard output and ends with status 0,
// while a faulty command line prints the same text to standard error and ends with status 2.
void Usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: morvik-natural [options] EXPOSURE.jpg... [-o OUT.bmp|OUT.jpg]\n"
                 "merge:\n"
                 "  --step X            exposure step between neighbouring frames (default 2.0)\n"
                 "  --estimate          estimate the relative exposures from the pictures\n"
                 "  --exposures A,B,..  the relative exposures, darkest first\n"
                 "  --gamma-response    linearise by the camera gamma instead of calibrating\n"
                 "  --camera-gamma X    camera gamma of that curve and of the fallback (default 2.2)\n"
                 "  --smoothness X      smoothness of the calibration (default 1000)\n"
                 "base layer:\n"
                 "  --sigma-s X         spatial sigma, fraction of the larger side (default 0.02)\n"
                 "  --sigma-r X         range sigma in EV (default 1.32)\n"
                 "  --ema               the grid's EMA intensity axis instead of Triple EMA\n"
                 "  --lanczos           the grid's Lanczos read-back\n"
                 "  --exact             the exact bilateral filter instead of the grid\n"
                 "  --contrast K        display EV per radiance EV (default: from the response)\n"
                 "tone:\n"
                 "  --compression X --target EV --detail X --detail-range EV --range-low P --range-high P\n"
                 "  --white P --key-percentile P --key EV (lowest) --key-highest EV --saturation X\n"
                 "measuring:\n"
                 "  --psnr              PSNR of the grid against the exact filter, no picture\n"
                 "  --subsample N       with --psnr: average N x N blocks of the log luminance first\n"
                 "  --threads N         OpenMP threads\n"
                 "  --plain             the kernels' plain forms only (no AVX2)\n"
                 "  --times             stage times on standard error\n"
                 "  --curve             print the response curve (value, linear) on standard output\n");
}

// Seconds on the steady clock, which does not jump when the system time is changed. Its zero point
// is arbitrary, so only the difference between two calls means anything.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The mean of every n x n block of `plane` (one channel); blocks cut at the border are left out.
void BlockMean(const TUniversalBmpBase<float>& plane, int n, TUniversalBmpBase<float>& out) {
    // Integer division drops the remainder: a plane 1003 pixels wide with n = 4 gives 250 columns,
    // and the last 3 source columns enter no block.
    const std::int32_t w = plane.Width / n, h = plane.Height / n;
    out.Allocate(w, h, 1, 0, 0);
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            // Summing in double keeps the rounding error small when many float values are added
            // before the single division.
            double sum = 0.0;
            // With n = 2, output pixel (3, 1) averages source columns 6 and 7 of rows 2 and 3.
            for (int dy = 0; dy < n; ++dy)
                for (int dx = 0; dx < n; ++dx) sum += plane.Row(y * n + dy)[x * n + dx];
            out.Row(y)[x] = float(sum / double(n * n));
        }
}

}  // namespace

// Exit status 2 means the command line could not be used, 1 that loading, filtering, rendering or
// saving failed, and 0 success. Once the options are read, the stages run in a fixed order: merge,
// contrast, base layer, render, save. The PSNR mode leaves after the contrast is settled and does
// its own filtering.
int main(int argc, char** argv) {
    TNaturalMergeSettings merge;
    TNaturalLook look;
    std::vector<std::string> names;
    std::string output;
    // fixedContrast records that the user gave a contrast, so that the value derived from the
    // response after the merge does not replace it.
    bool exact = false, psnr = false, times = false, curve = false, fixedContrast = false;
    int subsample = 1;
    // Options and file names may be mixed in any order, and a repeated option overrides its
    // earlier value. File names keep the order in which they were given.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Fetches the argument of the current option. It captures i by reference and advances it,
        // so the loop does not see the value again as an option or a file name; call it once per
        // option. A missing value ends the program with status 2. Text that is not a number
        // becomes 0, because atof reports no error.
        auto value = [&]() -> double {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "morvik-natural: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return std::atof(argv[++i]);
        };
        if (arg == "-h" || arg == "--help") {
            Usage(stdout);
            return 0;
        } else if (arg == "-o") {
            if (i + 1 >= argc) return Usage(stderr), 2;
            output = argv[++i];
        } else if (arg == "--step") merge.ExposureStep = float(value());
        else if (arg == "--estimate") merge.EstimateExposures = true;
        else if (arg == "--exposures" && i + 1 < argc) {
            // Comma-separated relative exposures, darkest first.
            merge.Exposures.clear();
            // The loop has no step of its own, since strtod moves p past each number it reads. For
            // "1,4,16" it stores 1, steps over the comma, stores 4, then 16, and stops at the
            // terminating zero. In "1,4x" the x is neither a comma nor the end, so the usage text
            // is printed and the program ends with status 2.
            for (char* p = argv[++i]; *p != 0;) {
                merge.Exposures.push_back(std::strtod(p, &p));
                if (*p == ',') ++p;
                else if (*p != 0) return Usage(stderr), 2;
            }
        }
        else if (arg == "--gamma-response") merge.Response = TResponseKind::CameraGamma;
        else if (arg == "--camera-gamma") merge.CameraGamma = float(value());
        else if (arg == "--smoothness") merge.Calibration.Smoothness = value();
        else if (arg == "--neutral") merge.Calibration.NeutralRange = int(value());
        else if (arg == "--sigma-s") look.SpatialSigma = float(value());
        else if (arg == "--sigma-r") look.RangeSigma = float(value());
        else if (arg == "--ema") look.TripleEma = false;
        else if (arg == "--lanczos") look.Lanczos = true;
        else if (arg == "--exact") exact = true;
        else if (arg == "--compression") look.Compression = float(value());
        else if (arg == "--target") look.TargetContrast = float(value());
        else if (arg == "--detail") look.DetailGain = float(value());
        else if (arg == "--detail-range") look.DetailRange = float(value());
        else if (arg == "--range-low") look.RangeLowPercentile = float(value());
        else if (arg == "--range-high") look.RangeHighPercentile = float(value());
        else if (arg == "--white") look.WhitePercentile = float(value());
        else if (arg == "--key-percentile") look.KeyPercentile = float(value());
        else if (arg == "--key") look.KeyLowest = float(value());
        else if (arg == "--key-highest") look.KeyHighest = float(value());
        else if (arg == "--contrast") look.Contrast = float(value()), fixedContrast = true;
        else if (arg == "--saturation") look.SaturationDark = look.SaturationBright = float(value());
        else if (arg == "--psnr") psnr = true;
        else if (arg == "--subsample") subsample = std::max(1, int(value()));
        else if (arg == "--threads") omp_set_num_threads(std::max(1, int(value())));
        else if (arg == "--times") times = true;
        else if (arg == "--plain") AllowAvx2(false);
        else if (arg == "--curve") curve = true;
        else if (!arg.empty() && arg[0] == '-') {
            // This branch has to stay behind all the known options, as it catches whatever else
            // starts with a dash. A picture whose name starts with a dash must therefore be given
            // with a path in front, such as ./-a.jpg.
            std::fprintf(stderr, "morvik-natural: unknown option %s\n", arg.c_str());
            Usage(stderr);
            return 2;
        } else names.push_back(arg);
    }
    // This is checked before any work starts, so a command line holding only options gets the
    // usage text instead of an empty merge.
    if (names.empty()) {
        Usage(stderr);
        return 2;
    }
    // Exceptions derived from std::exception that the stages throw end up in the one handler
    // below, which prints the message and turns it into status 1.
    try {
        const double t0 = Now();
        TUniversalBmpBase<float> radiance, logLuminance;
        TNaturalMergeReport report;
        // Besides the radiance this fills the log luminance, which both base filters and the
        // renderer read later. A result other than 0 is printed as the number of the file that
        // could not be used.
        const std::int32_t result = NaturalMergeFiles(names, merge, radiance, report, &logLuminance);
        if (result != 0) {
            std::fprintf(stderr, "morvik-natural: file %d cannot be used\n", result);
            return 1;
        }
        const double t1 = Now();
        // Status lines go to standard error, so that standard output carries just the curve or the
        // PSNR table and can be redirected to a file.
        std::fprintf(stderr, "%s\n%s\n", ResponseStatusText(report.Response.Status, report.Response.UsablePixels).c_str(),
                     ExposureSourceText(report.ExposureSource, report.Exposures).c_str());
        // One line for each of the 256 code values of an 8-bit channel. Nine significant digits
        // are enough to get a float back exactly from its text.
        if (curve)
            for (int v = 0; v < 256; ++v) std::printf("%d %.9g\n", v, report.Response.Linear[std::size_t(v)]);

        // The contrast depends on the response found by the merge, so it cannot be set earlier. It
        // must be in place before either base filter runs, because both receive it as part of the
        // look.
        if (!fixedContrast) look.Contrast = float(ResponseContrast(report.Response));
        std::fprintf(stderr, "contrast %.3f\n", double(look.Contrast));
        BilateralFilteredIntensity filter;
        if (psnr) {
            // The exact filter once, then every variant of the grid against it.
            TUniversalBmpBase<float> plane;
            // The exact filter and the grid variants all run on this one plane, so the comparison
            // stays like for like when the luminance has been averaged down.
            if (subsample > 1) BlockMean(logLuminance, subsample, plane);
            else plane.CopyFrom(logLuminance);
            const double e0 = Now();
            NaturalExactBase(look, plane, filter);
            const double exactSeconds = Now() - e0;
            TUniversalBmpBase<float> reference;
            // The exact result has to be copied out, because the loop below passes the same filter
            // object to the grid, and its result is read from the same Filtered plane.
            reference.CopyFrom(filter.Filtered);
            std::printf("%dx%d, radius %d px, range sigma %.3f EV (scene), exact filter %.1f s\n", plane.Width,
                        plane.Height, filter.Radius, double(filter.RangeSigma), exactSeconds);
            // Four variants are measured whatever --ema and --lanczos say: EMA bilinear, EMA
            // Lanczos, Triple EMA bilinear and Triple EMA Lanczos.
            for (const bool tripleEma : {false, true}) {
                for (const bool lanczos : {false, true}) {
                    // Working on a copy changes just these two switches; sigmas and contrast stay
                    // those used for the reference.
                    TNaturalLook variant = look;
                    variant.TripleEma = tripleEma;
                    variant.Lanczos = lanczos;
                    NaturalBase(variant, plane, filter);
                    const TPsnrResult r = ComputePsnr(reference, filter.Filtered);
                    std::printf("  %-10s %-8s PSNR %.2f dB (peak: the reference's range, %.2f EV)\n",
                                tripleEma ? "triple-ema" : "ema", lanczos ? "lanczos" : "bilinear", r.Psnr, r.Range);
                }
            }
            // Nothing is rendered in this mode, so an output name, --exact and --times have no
            // effect together with --psnr.
            return 0;
        }
        // Both branches leave the base layer in filter.Filtered and its time here. The exact
        // filter is timed from outside, while the grid's time is the value NaturalBase returns.
        double baseSeconds = 0;
        if (exact) {
            const double e0 = Now();
            NaturalExactBase(look, logLuminance, filter);
            baseSeconds = Now() - e0;
        } else {
            baseSeconds = NaturalBase(look, logLuminance, filter);
        }
        if (times) {
            // This scan serves only the printed line. It runs outside the timed stages, so asking
            // for times does not add to the times reported.
            const TNaturalScan scan = ScanNatural(look, logLuminance, filter.Filtered);
            std::fprintf(stderr, "base range %.2f .. %.2f EV, compression %.3f, exposure %.2f EV\n",
                         double(scan.BaseLow), double(scan.BaseHigh), double(scan.C), double(scan.Exposure));
        }
        TBitmap24 bitmap;
        const double renderSeconds = RenderNatural(look, radiance, logLuminance, filter.Filtered, bitmap);
        // A second render into the same bitmap: what a tone control's change costs in the window.
        const double rerenderSeconds = RenderNatural(look, radiance, logLuminance, filter.Filtered, bitmap);
        if (times) {
            std::fprintf(stderr, "load %.3f s (calibration %.3f s), base %.3f s, render %.3f s, re-render %.3f s\n",
                         t1 - t0, report.CalibrationSeconds, baseSeconds, renderSeconds, rerenderSeconds);
            std::fprintf(stderr, "load: decode %.3f s, calibration %.3f s, merge %.3f s\n", report.DecodeSeconds,
                         report.CalibrationSeconds, report.MergeSeconds);
            // The sum leaves out the scan and the second render: a load of 1.20 s, a base of 0.05
            // s and a render of 0.03 s are reported as 1.280 s.
            std::fprintf(stderr, "load to preview %.3f s\n", t1 - t0 + baseSeconds + renderSeconds);
        }
        // Without an output name the picture is still rendered but not saved, which is enough for
        // a timing run and still ends with status 0.
        if (!output.empty() && !SavePicture(bitmap, output)) {
            std::fprintf(stderr, "morvik-natural: cannot write %s\n", output.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "morvik-natural: %s\n", e.what());
        return 1;
    }
    return 0;
}
