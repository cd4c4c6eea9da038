// trivault-cli: the command-line front end over the archive operations (Cli.h).

#include <malloc.h>

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "Cli.h"
#include "Commands.h"
#include "foundation/MTempName.h"

int main(int argc, char** argv) {
    // A command works in steps whose large buffers (an archive's document, a part's file
    // bytes) are freed before the next step takes its own. With the C library's moving
    // threshold a freed buffer raises the threshold and the next ones of its size come from
    // the heap, where the memory stays with the process: a fixed threshold gives them back.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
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
