// Command-line options of morvik-hdr-cli.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cli/BatchOptions.h"
#include "pipeline/Controls.h"

namespace morvik::cli {

struct TBarMove {
    std::string Name;  // designer name of a tone-mapping track bar
    int Position = 0;
};

struct TCliOptions {
    std::vector<std::string> Exposures;  // 1 to 4 JPEG files, in any order of brightness
    std::string Output;                  // -o
    std::string HdrOutput;               // --hdr FILE: the natural merge's radiance, .exr or .hdr
    // The typed fields of the window, starting as they do and clamped as they are when used.
    double Step = ExposureStepField.Default;          // --step
    bool StepAuto = false;                            // --step auto: the step from the files' EXIF data
    double CameraGamma = CameraGammaField.Default;    // --camera-gamma
    double DisplayGamma = DisplayGammaField.Default;  // --display-gamma
    TLook Look = LookSetting.Default;                 // --look
    TResponseKind Response = ResponseSetting.Default;  // --response (natural look)
    bool Align = AlignSetting.Default;                 // --align
    bool Deghost = DeghostSetting.Default;             // --deghost
    bool TripleEma = false;
    bool Lanczos = false;
    bool Mantiuk = false;
    bool Exact = false;
    bool Times = false;
    bool Help = false;
    bool Version = false;
    std::vector<TBarMove> Bars;          // --bar NAME=POS, in the order given
    std::string SaveReference;           // --save-reference FILE
    std::string PsnrReference;           // --psnr FILE
    TBatchOptions Batch;                 // --batch IN_DIR and the options that go with it
};

// Parses argv[1..]. Returns an empty string on success, or a one-line message for a usage error.
std::string ParseCliOptions(const std::vector<std::string>& args, TCliOptions& options);

// The text of --help.
std::string CliUsage();

// The text of --version: the program's version, the libraries' versions, the licence.
std::string CliVersionText();

// The text with control characters (line breaks among them) written as \xNN escapes, so that
// a message quoting a file name or an argument stays on one line.
std::string OneLine(const std::string& text);

// Parses a whole text as a number in the C locale ("2.0", "1e1"); false for anything else.
bool ParseNumber(const std::string& text, double& value);

}  // namespace morvik::cli
