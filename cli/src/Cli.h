#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace cli {

// Runs trivault-cli with `args` (without the program name): parses the command line, prints
// help, version or a usage error, or runs the command. Results go to `out`; messages,
// questions and the progress bar (only when `err` is a terminal) go to `err`; a file named "-"
// is read from `in`. Returns the exit code (kExitOk, kExitFailed, kExitUsage of Commands.h).
int Run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
        std::FILE* in = stdin);

}  // namespace cli
