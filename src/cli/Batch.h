// morvik-hdr-cli --batch: every bracket of a folder through the single-bracket command, several at
// once, each on its share of the cores.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace morvik::cli {

struct TCliOptions;

// Runs the batch that `options` describe (options.Batch active, no exposures, no -o): lists and
// groups the files, makes sure OUT_DIR takes files, then runs this shard's brackets through
// RunOneBracket, each with options.Exposures and options.Output set to the bracket's. Progress on
// `err`, the summary on `out`. Returns 0, or 1 when the folders cannot be used or a bracket failed.
int RunBatch(const TCliOptions& options, std::ostream& out, std::ostream& err);

// The brackets (0-based, in folder order) that shard `index` of `count` (index from 1) takes:
// every count-th one starting from the (index - 1)-th.
std::vector<std::size_t> ShardBrackets(std::size_t brackets, int index, int count);

// "" when `folder` exists or could be made and a file can be made in it; else one line saying why.
std::string PrepareOutputFolder(const std::string& folder);

}  // namespace morvik::cli
