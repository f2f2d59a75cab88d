/*
 * Turns the batch part of the command line into a TBatchOptions and refuses combinations that do
 * not go together. IsBatchOption tells whether an argument belongs here, ParseBatchOption reads it
 * with its value, and CheckBatchOptions judges the result once every argument is in, since it also
 * looks at the exposures, -o and the reference options. Problems come back as one-line texts,
 * success as an empty string. BatchUsage repeats the accepted ranges in words, so a range changed
 * in the parser has to be changed there too.
 */
#include "cli/BatchOptions.h"

#include <cerrno>
#include <cstdlib>

#include "cli/CliOptions.h"

namespace morvik::cli {
namespace {

// Each name here needs its branch in ParseBatchOption: one without a branch would swallow the next
// argument and be ignored without an error.
constexpr const char* BatchOptionNames[] = {"--batch", "--out",  "--group", "--format", "--hdr-ext",
                                            "--overwrite", "--shard", "--jobs", "--progress"};

// A whole text as a decimal count from `low` to `high`.
bool ParseCount(const std::string& text, long low, long high, int& value) {
    // strtol itself accepts leading spaces and a sign, so the first character must be a digit: "
    // 5", "+5" and "-1" are refused, while "007" reads as 7.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not reset it, so an old value would look like a
    // failure. The test on *end refuses leftovers such as "3x", and `value` is written only when
    // every test has passed.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    value = int(v);
    return true;
}

}  // namespace

bool IsBatchOption(const std::string& arg) {
    for (const char* name : BatchOptionNames)
        if (arg == name) return true;
    return false;
}

std::string ParseBatchOption(const std::vector<std::string>& args, std::size_t& i, TBatchOptions& batch) {
    const std::string& arg = args[i];
    batch.Given = true;
    if (arg == "--overwrite") {
        batch.Overwrite = true;
        return {};
    }
    if (i + 1 >= args.size()) return "option " + arg + " needs a value";
    // i ends on the value, not past it; `arg` still refers to the option's own element.
    const std::string& value = args[++i];
    if (arg == "--batch") {
        // An empty InDir means no batch at all to Active(), so an empty folder name cannot be let
        // through.
        if (value.empty()) return "--batch needs a folder";
        batch.InDir = value;
    } else if (arg == "--out") {
        if (value.empty()) return "--out needs a folder";
        batch.OutDir = value;
    } else if (arg == "--group") {
        // ParseCount leaves Group alone on failure, and the minimum of 1 keeps 0 free to mean
        // grouping by metadata.
        if (!ParseCount(value, 1, 4, batch.Group))
            return "'" + value + "' is not a bracket size for --group (1 to 4 files)";
    } else if (arg == "--format") {
        if (value != "jpg" && value != "bmp") return "'" + value + "' is not a format for --format (jpg|bmp)";
        batch.Bmp = value == "bmp";
    } else if (arg == "--hdr-ext") {
        if (value != "exr" && value != "hdr") return "'" + value + "' is not an HDR format for --hdr-ext (exr|hdr)";
        batch.HdrExt = value;
    } else if (arg == "--shard") {
        const std::size_t slash = value.find('/');
        int index = 0, count = 0;
        // The test for a missing slash must come first: npos + 1 wraps to 0, and the second substr
        // would then read the whole text. "2/5" gives index 2 and count 5; "3/2" fails on index >
        // count, and "1/2/3" on the leftover "/3". Both numbers go to locals first, so a bad shard
        // changes neither field.
        if (slash == std::string::npos || !ParseCount(value.substr(0, slash), 1, 1000000, index) ||
            !ParseCount(value.substr(slash + 1), 1, 1000000, count) || index > count)
            return "'" + value + "' is not a shard for --shard (I/N, 1 <= I <= N)";
        batch.ShardIndex = index;
        batch.ShardCount = count;
    } else if (arg == "--jobs") {
        if (!ParseCount(value, 1, 4096, batch.Jobs)) return "'" + value + "' is not a number of jobs for --jobs (1 to 4096)";
    } else if (arg == "--progress") {
        if (value == "bar") batch.Progress = TProgressStyle::Bar;
        else if (value == "lines") batch.Progress = TProgressStyle::Lines;
        else return "'" + value + "' is not a progress style for --progress (bar|lines)";
    }
    return {};
}

// Expects a command line with at least one batch option (see Given): without --batch it returns
// the first error below, even when no batch option was used. The tests run in order and the first
// failure is the one reported.
std::string CheckBatchOptions(const TCliOptions& options) {
    const TBatchOptions& batch = options.Batch;
    if (!batch.Active()) return "--out, --group, --format, --hdr-ext, --overwrite, --shard, --jobs and --progress "
                                "go with --batch IN_DIR";
    if (batch.OutDir.empty()) return "--batch needs --out OUT_DIR";
    if (!options.Exposures.empty())
        return "--batch takes its exposures from " + batch.InDir + ", not from the command line (got " +
               options.Exposures.front() + ")";
    if (!options.Output.empty()) return "-o names one picture; with --batch the pictures go to --out OUT_DIR";
    if (!options.SaveReference.empty() || !options.PsnrReference.empty())
        return "--save-reference and --psnr take one bracket, not --batch";
    return {};
}

// The 20-bracket example under --jobs is what PlanBatch yields with the present BracketThreadCost;
// another cost can make it untrue.
std::string BatchUsage() {
    return std::string("Batches (a folder of brackets):\n") +
           "  --batch IN_DIR           process every bracket of the JPEG files (.jpg, .jpeg, any case;\n"
           "                           names starting with a dot are left out) of IN_DIR, in name order,\n"
           "                           several brackets at once; every other option applies to each one\n"
           "  --out OUT_DIR            where the pictures go (made when missing; not IN_DIR):\n"
           "                           OUT_DIR/<first file's name without extension>.jpg, the bytes\n"
           "                           the command writes for that bracket alone\n"
           "  --group N                brackets of N files (1 to 4) in name order, metadata or not;\n"
           "                           without it, consecutive files form a bracket by their EXIF data:\n"
           "                           a new one starts after 4 files, when a file's exposure (time x\n"
           "                           ISO / f-number^2, within 1/6 EV) repeats one of the bracket's, or\n"
           "                           when it was taken more than 3 s after the previous file's\n"
           "                           exposure ended; files without exposure data are skipped (said\n"
           "                           in one line)\n"
           "  --format jpg|bmp         the pictures' format, default jpg\n"
           "  --hdr-ext exr|hdr        also write the merged radiance as OUT_DIR/<name>.exr or .hdr,\n"
           "                           as --hdr writes it for one bracket\n"
           "  --overwrite              process brackets whose outputs exist (skipped by default)\n"
           "  --shard I/N              take every N-th bracket starting from the I-th, I counted from 1\n"
           "                           (1 <= I <= N), so that N runs share one folder\n"
           "  --jobs N                 brackets at once, each on its share of the cores (cores / N\n"
           "                           threads; OMP_NUM_THREADS sets the cores); by default as many as\n"
           "                           finish this run's brackets soonest: one per core for many\n"
           "                           brackets, fewer on more threads each when they fill the cores\n"
           "                           unevenly (20 brackets on 15 cores: 5 at once on 3 threads);\n"
           "                           never more than the memory holds\n"
           "  --progress bar|lines     a progress bar, or one line per bracket; default a bar when\n"
           "                           standard error is a terminal\n"
           "A batch prints one line per failed bracket and goes on, then a summary on standard output;\n"
           "its exit status is 1 when a bracket failed or OUT_DIR cannot be written (said before any\n"
           "work).\n"
           "\n";
}

}  // namespace morvik::cli
