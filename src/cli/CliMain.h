// morvik-hdr-cli as a function, so tests can run it in-process.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace morvik::cli {

struct TCliOptions;

// Runs the command line with argv[1..]; returns the exit status (0 ok, 1 input error, 2 usage).
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// One bracket from options already parsed (options.Exposures to options.Output and the rest):
// what RunCli runs for a command line without --batch, and what a batch runs for each bracket.
int RunOneBracket(const TCliOptions& options, std::ostream& out, std::ostream& err);

}  // namespace morvik::cli
