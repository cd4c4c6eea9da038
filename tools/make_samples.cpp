// trivault-samples OUTDIR: writes the bundled sample parts (binary STL, and ASCII copies of
// two of them) into OUTDIR, creating it when missing.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "SampleParts.h"

namespace {

// Written to a temporary name and renamed, so an interrupted build never leaves a truncated
// sample that looks newer than the generator.
bool WriteFile(const std::filesystem::path& path, const void* data, size_t size) {
    // The suffix is added to the full path, so the temporary file lies in the same folder as its
    // target and the rename stays within it.
    const std::filesystem::path temp = path.string() + ".part";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "trivault-samples: cannot create %s: %s\n", temp.c_str(),
                     std::strerror(errno));
        return false;
    }
    const bool written = std::fwrite(data, 1, size, f) == size;
    // fclose may change errno, so the reason for a failed write is kept for the message.
    const int savedErrno = errno;
    // fclose comes first in the condition so that the file is closed even after a failed write; it
    // also reports buffered bytes that could not be written.
    if (std::fclose(f) != 0 || !written) {
        std::fprintf(stderr, "trivault-samples: cannot write %s: %s\n", temp.c_str(),
                     std::strerror(written ? errno : savedErrno));
        std::filesystem::remove(temp);
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::fprintf(stderr, "trivault-samples: cannot rename %s to %s: %s\n", temp.c_str(),
                     path.c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

// Returns the exit code. The first failure ends the run, and samples finished before it stay in
// the folder.
int Run(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "trivault-samples: cannot create %s: %s\n", folder.c_str(),
                     ec.message().c_str());
        return 1;
    }
    for (const samples::SamplePart& part : samples::MakeSampleParts()) {
        const std::vector<uint8_t> binary =
            samples::BinaryStl(part.mesh, "Trivault sample part: " + part.title + ", millimetres");
        // SampleFileNames builds the same names, so the two must change together: gear gives
        // gear.stl and gear_ascii.stl.
        if (!WriteFile(folder / (part.name + ".stl"), binary.data(), binary.size())) return 1;
        if (part.asciiCopy) {
            const std::string ascii = samples::AsciiStl(part.mesh, part.name);
            if (!WriteFile(folder / (part.name + "_ascii.stl"), ascii.data(), ascii.size()))
                return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    static const char kUsage[] =
        "usage: trivault-samples OUTDIR\n"
        "Writes the sample parts (bracket, gear, ring, open_box, two_shells and\n"
        "ASCII copies of gear and open_box) as STL files into OUTDIR.\n";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // A leading dash counts as an unknown option, so a folder named -x must be passed as ./-x.
    // Wrong usage exits with 2, a failed run with 1.
    if (argc != 2 || argv[1][0] == '-') {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Some calls in Run report failure by throwing, such as an allocation or the removal of a
    // temporary file; these also end in a message and exit code 1.
    try {
        return Run(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "trivault-samples: %s\n", e.what());
        return 1;
    }
}
