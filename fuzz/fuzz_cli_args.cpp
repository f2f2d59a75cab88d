// Fuzz target: the command line's argument parsing. The input is split into arguments at
// NUL bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/CliOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args;
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(char(data[i]));
        }
    }
    args.push_back(current);
    morvik::cli::TCliOptions options;
    const std::string error = morvik::cli::ParseCliOptions(args, options);
    // A single run names one to four exposures; a batch names a folder instead.
    if (error.empty() && !options.Help && !options.Version) {
        if (options.Batch.Given) {
            if (!options.Batch.Active() || options.Batch.OutDir.empty() || !options.Exposures.empty()) __builtin_trap();
        } else if (options.Exposures.empty() || options.Exposures.size() > 4) {
            __builtin_trap();
        }
    }
    if (error.find('\n') != std::string::npos) __builtin_trap();  // errors are one line
    return 0;
}
