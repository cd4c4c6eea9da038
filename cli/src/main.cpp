// trivault-cli: the command-line front end. Until the archive commands exist it runs the codec
// demonstration (Demo.h) over the files it is given, or over the bundled sample parts.

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "Demo.h"

namespace {

// Exit codes leave the process, so they are pinned.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "Usage: trivault-cli [FILE.stl ...]\n"
    "\n"
    "Reads each STL file (binary or ASCII), packs the mesh with the connectivity codec,\n"
    "unpacks it again and checks that the same mesh comes back; prints one row per file\n"
    "with its triangles, vertices, binary STL size, coded size and ratio, and a total.\n"
    "\n"
    "Without files it runs over the bundled sample parts: the \"samples\" folder next to\n"
    "the program, or the folder named by the TRIVAULT_SAMPLES environment variable.\n"
    "\n"
    "Options:\n"
    "  -h, --help   show this help and exit\n"
    "  --           treat every later argument as a file name\n"
    "\n"
    "Exit status: 0 every file read and came back the same, 1 a file failed, 2 usage error.\n";

int Run(int argc, char** argv) {
    std::vector<cli::DemoInput> inputs;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (options && (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0)) {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
        if (options && std::strcmp(arg, "--") == 0) {
            options = false;
            continue;
        }
        if (options && arg[0] == '-' && arg[1] != '\0') {
            std::fprintf(stderr,
                         "trivault-cli: unknown option '%s'\n"
                         "Try 'trivault-cli --help'.\n",
                         arg);
            return kExitUsage;
        }
        inputs.push_back({arg, arg});
    }

    if (inputs.empty()) {
        std::string folder;
        Status s = cli::SamplesFolder(&folder);
        if (s.ok()) s = cli::ListStlFiles(folder, &inputs);
        if (!s.ok()) {
            std::fprintf(stderr, "trivault-cli: %s\n", std::string(s.message()).c_str());
            return kExitFailed;
        }
        std::printf("Sample parts in %s\n\n", folder.c_str());
    }
    return cli::RunDemo(inputs, stdout, stderr) == 0 ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("trivault-cli: out of memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "trivault-cli: %s\n", e.what());
    }
    return kExitFailed;
}
