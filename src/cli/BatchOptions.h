// The options of a batch run (morvik-hdr-cli --batch IN_DIR --out OUT_DIR): which folder, where
// the pictures go, how the files are grouped into brackets and which share of them this run takes.
// Every other option of the command applies to each bracket as it does to a single one.
#pragma once

#include <string>
#include <vector>

namespace morvik::cli {

struct TCliOptions;

enum class TProgressStyle { Auto, Bar, Lines };

struct TBatchOptions {
    bool Given = false;        // any batch option was given
    std::string InDir;         // --batch
    std::string OutDir;        // --out
    int Group = 0;             // --group N: every N files in name order form a bracket (0: by metadata)
    bool Bmp = false;          // --format bmp (else jpg)
    std::string HdrExt;        // --hdr-ext exr|hdr: also the merged radiance, in that format
    bool Overwrite = false;    // --overwrite
    int ShardIndex = 1;        // --shard I/N: I from 1 to N
    int ShardCount = 1;
    int Jobs = 0;              // --jobs N: brackets at once (0: as PlanBatch chooses)
    TProgressStyle Progress = TProgressStyle::Auto;  // --progress bar|lines

    bool Active() const { return !InDir.empty(); }
};

// Whether `arg` names a batch option.
bool IsBatchOption(const std::string& arg);

// Reads the batch option at args[i] (and its value, advancing i); an empty string or a one-line
// usage error.
std::string ParseBatchOption(const std::vector<std::string>& args, std::size_t& i, TBatchOptions& batch);

// Once every argument is read: whether the batch options and the rest of the command line go
// together (no exposures, no -o, --out given, ...); an empty string or a one-line usage error.
std::string CheckBatchOptions(const TCliOptions& options);

// The batch part of --help.
std::string BatchUsage();

}  // namespace morvik::cli
