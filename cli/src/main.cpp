// trivault-cli: the command-line front end over the archive operations (Cli.h).

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "Cli.h"
#include "Commands.h"
#include "foundation/MTempName.h"

int main(int argc, char** argv) {
    try {
        // Earlier runs that were killed may have left files in the private temporary folder.
        RemoveStalePrivateTempFiles();
        return cli::Run(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr);
    } catch (const std::bad_alloc&) {
        // The console's destructor has erased any progress bar by now.
        std::fputs("trivault-cli: out of memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "trivault-cli: %s\n", e.what());
    }
    return cli::kExitFailed;
}
