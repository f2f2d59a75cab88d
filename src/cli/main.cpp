/*
 * Passes the arguments after argv[0] to RunCli, whose result becomes the exit status.
 */
#include <iostream>

#include "cli/CliMain.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return morvik::cli::RunCli(args, std::cout, std::cerr);
}
