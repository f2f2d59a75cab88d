/*
 * Turns the command-line arguments into a TCliOptions, or into one line saying what is wrong with
 * them, and builds the help and version texts. The parser walks the arguments once, handing each
 * to the branch that knows its name, then checks the rules that need the whole command line, such
 * as which bars the chosen look lets move. The typed fields come from one table that both the
 * parser and the help text read, and the track bars and the look and response values come from
 * shared tables in the same way, so accepted input and its description stay in step. The number
 * and text helpers keep no state.
 */
#include "cli/CliOptions.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "about/EngineLibraries.h"
#include "about/Licence.h"
#include "about/ProgramVersion.h"
#include "output/HdrExport.h"
#include "pipeline/Controls.h"

namespace morvik::cli {

// Writes `value` only on success, so a caller's earlier or default number survives a bad text. The
// whole text must be used up: "1e1" gives 10, while "2.0x", " 2" and the empty text fail.
bool ParseNumber(const std::string& text, double& value) {
    if (text.empty() || text.find_first_of(" \t\n") == 0) return false;
    std::istringstream in(text);
    // A new stream takes the global locale, where the decimal separator may be a comma; the
    // classic one reads "2.0" the same way everywhere.
    in.imbue(std::locale::classic());
    double v = 0;
    in >> v;
    if (in.fail()) return false;
    // Extraction stops at the first character that cannot belong to the number, without an error.
    // Looking at the next character sets the end-of-file flag when nothing is left, which the test
    // below relies on.
    in.peek();
    if (!in.eof()) return false;  // trailing characters
    // Infinity and NaN would pass through later arithmetic and comparisons unnoticed, so they are
    // refused here.
    if (!std::isfinite(v)) return false;
    value = v;
    return true;
}

// Escapes only the bytes below 0x20 and 0x7f, so a line feed becomes the four characters \x0a.
// Backslashes are left alone, which means the result is for reading and cannot be turned back
// without ambiguity.
std::string OneLine(const std::string& text) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    // The bytes are taken as unsigned because UTF-8 bytes from 0x80 up would be negative where
    // char is signed: they would count as control characters and give negative indices into `hex`.
    for (unsigned char ch : text) {
        if (ch < 0x20 || ch == 0x7f) {
            out += "\\x";
            out += hex[ch >> 4];
            out += hex[ch & 15];
        } else {
            out += char(ch);
        }
    }
    return out;
}

namespace {

// Reads a whole decimal number from -1000000 to 1000000 and leaves `value` untouched on failure.
// That range fits an int, so the narrowing from long loses nothing.
bool ParseInteger(const std::string& text, int& value) {
    // strtol reads an empty text as 0 with `end` on the terminator, which would pass the test
    // below; "NAME=" would then move a bar to 0.
    if (text.empty()) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would look like a failure.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < -1000000 || v > 1000000) return false;
    value = int(v);
    return true;
}

// The path stored with the bar decides, not its name. Both the check of --bar and the two bar
// lists in the help text use this test, so they agree on which bars need the natural look.
bool IsToneMappingBar(const TTrackBarInfo& bar) { return bar.Path == TPreviewPath::Render; }

// The bars --bar may move: the tone-mapping ones, and in the natural look, where the filter's
// two bars set its sigmas, every bar.
bool IsMovable(const TTrackBarInfo& bar, TLook look) { return look == TLook::Natural || IsToneMappingBar(bar); }

// "specified|natural"
std::string LookValues() {
    std::string text;
    // The separator goes before every value but the first, which is recognised by the text still
    // being empty.
    for (const char* value : LookSetting.Values) text += (text.empty() ? "" : "|") + std::string(value);
    return text;
}

// "gamma|calibrated"
std::string ResponseValues() {
    std::string text;
    for (const char* value : ResponseSetting.Values) text += (text.empty() ? "" : "|") + std::string(value);
    return text;
}

// The options that stand for the window's typed fields.
struct TFieldOption {
    const char* Option;
    // Gives the help text its default and range. The parser does not apply the range: it stores
    // the number as typed, and clamping is left to the code that uses it.
    const TTypedFieldInfo& Field;
    // A pointer to member, so that one constant table serves whichever TCliOptions is being
    // filled.
    double TCliOptions::*Value;
    const char* Meaning;  // for --help, followed by the default and the clamp range
    // The flag that the value "auto" sets instead of a number, or nullptr when the field has none.
    bool TCliOptions::*Auto = nullptr;
};

// An entry here is enough for the parser to accept the option and for the help text to describe
// it. Entries without a fifth item leave Auto null, so for them "auto" is parsed as a number and
// refused.
const TFieldOption FieldOptions[] = {
    {"--step", ExposureStepField, &TCliOptions::Step, "exposure step between neighbouring exposures",
     &TCliOptions::StepAuto},
    {"--camera-gamma", CameraGammaField, &TCliOptions::CameraGamma, "camera gamma correction"},
    {"--display-gamma", DisplayGammaField, &TCliOptions::DisplayGamma, "display gamma correction"},
};

// The result points into the static table and stays valid. A null result lets the parser's chain
// go on to its next branch.
const TFieldOption* FindFieldOption(const std::string& option) {
    for (const TFieldOption& field : FieldOptions)
        if (option == field.Option) return &field;
    return nullptr;
}

// A bound of a clamp range as --help shows it: "1.2", "32".
std::string BoundText(double bound) {
    // %g drops trailing zeros, so 32.0 shows as "32"; it keeps six significant digits.
    char text[32];
    std::snprintf(text, sizeof text, "%g", bound);
    return text;
}

// One option of --help: its name padded to the description column, the description's words
// wrapped at the width of the text, later lines indented to that column.
void WriteOption(std::ostream& out, const std::string& name, const std::string& description) {
    constexpr std::size_t Column = 27, Width = 92;
    std::string line = "  " + name;
    // A name too long for the column still gets one space after it, and its description then
    // starts further right. For example "  --step X" is 10 characters and is padded to 27.
    line.resize(std::max(line.size() + 1, Column), ' ');
    std::size_t start = line.size();  // where the description starts on this line
    std::istringstream words(description);
    for (std::string word; words >> word;) {
        // The 1 is the space before the word: at 85 characters a 6-letter word just fits in 92 and
        // a 7-letter one wraps. The first test keeps a word wider than the column on its own line
        // instead of writing an empty line before it.
        if (line.size() > start && line.size() + 1 + word.size() > Width) {
            out << line << "\n";
            line.assign(Column, ' ');
            start = Column;
        }
        if (line.size() > start) line += ' ';
        line += word;
    }
    // The loop writes a line only when it wraps, so the last one is still pending here.
    out << line << "\n";
}

}  // namespace

// Stops at the first error, in argument order, and leaves in `options` whatever was set before it,
// so callers must not use the options after a non-empty result. --help does not end the loop: an
// unknown option after it is still an error.
std::string ParseCliOptions(const std::vector<std::string>& args, TCliOptions& options) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the next argument as it stands, even one starting with a dash, so that "--step -1"
        // reaches the number parser. Advancing `i` keeps the loop from seeing the value as an
        // argument of its own; `arg` is still bound to the option and can be quoted in messages.
        auto value = [&](std::string& out) -> std::string {
            if (i + 1 >= args.size()) return "option " + arg + " needs a value";
            out = args[++i];
            return {};
        };
        auto number = [&](double& out) -> std::string {
            std::string text;
            if (std::string error = value(text); !error.empty()) return error;
            if (!ParseNumber(text, out)) return "'" + text + "' is not a valid number for " + arg;
            return {};
        };
        std::string error;
        if (arg == "-h" || arg == "--help") {
            options.Help = true;
        } else if (arg == "--version") {
            options.Version = true;
        } else if (arg == "-o" || arg == "--output") {
            error = value(options.Output);
        } else if (arg == "--hdr") {
            error = value(options.HdrOutput);
            // The ending decides the format, so a wrong one is reported here, before any exposure
            // is loaded.
            if (error.empty() && !HdrFileFormatOf(options.HdrOutput))
                error = "'" + options.HdrOutput + "' is not an HDR file name for --hdr (it ends in .exr or .hdr)";
        } else if (const TFieldOption* field = FindFieldOption(arg)) {
            // The last of several values wins, "auto" or a number.
            if (field->Auto != nullptr && i + 1 < args.size() && args[i + 1] == "auto") {
                // Steps over the word "auto". The number given earlier, or the default, stays in
                // the field beside the flag.
                ++i;
                options.*field->Auto = true;
            } else {
                error = number(options.*field->Value);
                // Cleared only after a valid number: "--step auto --step 2" ends with the step 2
                // and the flag off.
                if (error.empty() && field->Auto != nullptr) options.*field->Auto = false;
            }
        } else if (arg == LookSetting.Option) {
            std::string text;
            error = value(text);
            if (error.empty() && !ParseLook(text, options.Look))
                error = "'" + text + "' is not a look for " + arg + " (" + LookValues() + ")";
        } else if (arg == ResponseSetting.Option) {
            std::string text;
            error = value(text);
            if (error.empty() && !ParseResponse(text, options.Response))
                error = "'" + text + "' is not a response for " + arg + " (" + ResponseValues() + ")";
        } else if (arg == AlignSetting.Option) {
            options.Align = true;
        } else if (arg == DeghostSetting.Option) {
            options.Deghost = true;
        } else if (arg == "--triple-ema") {
            options.TripleEma = true;
        } else if (arg == "--lanczos") {
            options.Lanczos = true;
        } else if (arg == "--mantiuk") {
            options.Mantiuk = true;
        } else if (arg == "--exact") {
            options.Exact = true;
        } else if (arg == "--times") {
            options.Times = true;
        } else if (arg == "--save-reference") {
            error = value(options.SaveReference);
        } else if (arg == "--psnr") {
            error = value(options.PsnrReference);
        } else if (arg == "--bar") {
            std::string text;
            error = value(text);
            if (error.empty()) {
                // Splits at the first '=', so "NAME=5=6" leaves "5=6", which is not a whole
                // number. Without any '=', the name is the whole text and the first test below
                // reports it.
                const auto eq = text.find('=');
                TBarMove move;
                move.Name = text.substr(0, eq);
                const TTrackBarInfo* bar = FindTrackBar(move.Name);
                // The order of these tests matters: the position is cut out only once an '=' is
                // known to exist, and the bar's limits are read only once the bar is known to
                // exist. Both limits are allowed positions. Since only known names are stored, the
                // look check after the loop can dereference FindTrackBar's result.
                if (eq == std::string::npos)
                    error = "--bar needs NAME=POSITION, got '" + text + "'";
                else if (bar == nullptr)
                    error = "'" + move.Name + "' is not a tone-mapping track bar (see --help)";
                else if (!ParseInteger(text.substr(eq + 1), move.Position))
                    error = "'" + text.substr(eq + 1) + "' is not a whole number for " + move.Name;
                else if (move.Position < bar->Min || move.Position > bar->Max)
                    error = move.Name + " runs from " + std::to_string(bar->Min) + " to " +
                            std::to_string(bar->Max) + ", not " + std::to_string(move.Position);
                else
                    options.Bars.push_back(move);
            }
        } else if (IsBatchOption(arg)) {
            error = ParseBatchOption(args, i, options.Batch);
        } else if (arg == "--") {
            // Everything after "--" is an exposure, which is how a file name starting with a dash
            // can be given. This uses up the arguments, so the outer loop ends too.
            for (++i; i < args.size(); ++i) options.Exposures.push_back(args[i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown option " + arg + " (see --help)";
        } else {
            // A lone "-" also lands here as a file name, since the branch above asks for more than
            // one character.
            options.Exposures.push_back(arg);
        }
        if (!error.empty()) return OneLine(error);  // arguments may hold line breaks
    }
    // Asking for help or the version needs no exposure or output, so the checks below are skipped.
    if (options.Help || options.Version) return {};
    // Which bars may move depends on the look, which may be given after them.
    for (const TBarMove& move : options.Bars)
        if (!IsMovable(*FindTrackBar(move.Name), options.Look))
            return "'" + move.Name + "' is not a tone-mapping track bar (see --help)";
    // A batch has its own rules, so the limits on exposures and outputs below apply to a single
    // bracket only.
    if (options.Batch.Given) return OneLine(CheckBatchOptions(options));
    if (options.Exposures.empty()) return "no exposure given (see --help)";
    if (options.Exposures.size() > 4) return "at most 4 exposures, got " + std::to_string(options.Exposures.size());
    // Options such as --exact or --times only change or report on the work; at least one of these
    // four has to ask for a result.
    if (options.Output.empty() && options.HdrOutput.empty() && options.SaveReference.empty() &&
        options.PsnrReference.empty())
        return "nothing to do: give -o FILE, --hdr FILE, --save-reference FILE or --psnr FILE";
    return {};
}

std::string CliVersionText() {
    return VersionLine("morvik-hdr-cli") + "\n" + "Built with " + LibrariesText(EngineLibraries()) + ".\n\n" +
           CopyrightLine + ". " + LicenceName + " licence.\n";
}

// Mixes fixed text with entries built from the option and track-bar tables. The fixed descriptions
// are indented by hand to the column that WriteOption uses, so changing that column means changing
// these strings as well.
std::string CliUsage() {
    std::ostringstream out;
    out << "Usage: morvik-hdr-cli [options] EXPOSURE.jpg...\n"
           "\n"
           "Merges 1 to 4 JPEG exposures of one scene (in any order) into an HDR image, smooths its\n"
           "log luminance with the fast bilateral filter, tone-maps it and writes the picture: the\n"
           "same steps, numbers and bytes as pressing \"Load\" in the Morvik HDR window.\n"
           "\n"
           "Output:\n"
           "  -o, --output FILE        write the picture; a name ending exactly in \".bmp\" gives a\n"
           "                           24-bit BMP, any other name a JPEG at quality 98\n"
           "  --hdr FILE               write the merged radiance of the natural merge (in either look)\n"
           "                           as OpenEXR (.exr, half floats) or Radiance RGBE (.hdr)\n"
           "  --save-reference FILE    write the filter output (the exact one with --exact) as a raw\n"
           "                           reference file: int32 width, int32 height, float32 values,\n"
           "                           little-endian\n"
           "  --psnr FILE              print the PSNR (dB) of the filter output against a reference file\n"
           "  --times                  print each stage's time in seconds on standard error\n"
           "\n"
           "Load and filter settings (the window's fields and check boxes):\n";
    for (const TFieldOption& option : FieldOptions) {
        const TTypedFieldInfo& field = option.Field;
        // The default is formatted by the field itself, while the bounds go through BoundText.
        WriteOption(out, std::string(option.Option) + " X",
                    std::string(option.Meaning) + ", default " + field.Text(field.Default) + ", clamped to " +
                        BoundText(field.Min) + " .. " + BoundText(field.Max));
    }
    out << "  --triple-ema             smooth the grid's intensity axis with the Triple EMA kernel\n"
           "  --lanczos                read the grid back with Lanczos squares instead of bilinearly\n"
           "  --exact                  use the exact (slow) bilateral filter instead of the fast one\n"
           "  --mantiuk                apply Mantiuk's colour correction\n";
    {
        std::string looks;
        for (const char* value : LookSetting.Values) looks += (looks.empty() ? "" : " or ") + std::string(value);
        WriteOption(out, std::string(LookSetting.Option) + " " + LookValues(),
                    std::string("the window's \"") + LookSetting.Caption + "\" check box: " + looks + ", default " +
                        LookName(LookSetting.Default) +
                        "; natural merges into relative radiance with a calibrated response and tone-maps "
                        "locally with the filter at the sigmas of the radius bars, ignoring the display gamma, "
                        "--triple-ema, --lanczos and --mantiuk; a fallback of its merge is said in one line on "
                        "standard error");
        WriteOption(out, std::string(ResponseSetting.Option) + " " + ResponseValues(),
                    std::string("the window's \"") + ResponseSetting.Caption + "\" check box, for " +
                        LookSetting.Option + " " + LookName(TLook::Natural) + ": " + ResponseName(TResponseKind::Calibrated) +
                        " fits the camera's response to the bracket itself, " + ResponseName(TResponseKind::CameraGamma) +
                        " takes the curve of --camera-gamma; default " + ResponseName(ResponseSetting.Default));
        WriteOption(out, AlignSetting.Option,
                    std::string("the window's \"") + AlignSetting.Caption + "\" check box, in either look: " +
                        AlignSetting.Help + "; what it did is said in one line on standard error; off by default");
        WriteOption(out, DeghostSetting.Option,
                    std::string("the window's \"") + DeghostSetting.Caption + "\" check box, in either look: " +
                        DeghostSetting.Help + "; after " + AlignSetting.Option +
                        " when both are given; what it found is said in one line on standard error; off by default");
    }
    out << "  --bar NAME=POS           move a tone-mapping track bar after the filter stage, as a user\n"
           "                           would with \"Auto preview\" ticked; repeatable, applied in order:\n";
    // The bars are listed in two passes over the same table: first those that --bar moves in
    // either look, then the rest, which IsMovable admits only with the natural look.
    for (const TTrackBarInfo& bar : TrackBars) {
        if (!IsToneMappingBar(bar)) continue;
        out << "                             " << bar.Name << " (" << bar.Min << " .. " << bar.Max << ", starts at "
            << bar.Position << ")";
        // A bar may have no hint, and streaming a null char pointer is undefined.
        if (bar.Hint) out << "  " << bar.Hint;
        out << "\n";
    }
    out << "                           and with " << LookSetting.Option << " " << LookName(TLook::Natural) << ":\n";
    for (const TTrackBarInfo& bar : TrackBars) {
        if (IsToneMappingBar(bar)) continue;
        out << "                             " << bar.Name << " (" << bar.Min << " .. " << bar.Max << ", starts at "
            << bar.Position << ")\n";
    }
    out << "  -h, --help               show this text\n"
           "  --version                show the version and those of the libraries it was built with\n"
           "\n"
           "From the files' EXIF data:\n";
    const TTypedFieldInfo& step = ExposureStepField;
    // "auto" gets an entry of its own because the --step line above is built from the field table
    // and describes a number only. The range and the fallback value are read from the same field
    // as there.
    WriteOption(out, "--step auto",
                "the step that the exposures' EXIF exposure time x ISO / f-number^2 imply: their mean ratio "
                "between neighbours, to two decimals, clamped to " +
                    BoundText(step.Min) + " .. " + BoundText(step.Max) + "; " + step.Text(step.Default) +
                    " when a file lacks them or holds a time of 0 or more than an hour (said on standard "
                    "error). A warning says when they order the exposures otherwise than their brightness "
                    "does; the brightness order is used");
    out << "\n" << BatchUsage() <<
           "Exit status: 0 on success, 1 when an input cannot be used or an output cannot be written,\n"
           "2 for a usage error. Nothing is written on failure.\n";
    return out.str();
}

}  // namespace morvik::cli
