#pragma once

// What the command tests share: a folder of their own, running a command with its two
// outputs captured, and reading files back.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Cli.h"
#include "foundation/Status.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlCompare.h"
#include "mesh/MStlFileReader.h"
#include "testsupport/Corpus.h"
#include "testsupport/TestFiles.h"
#include "testsupport/TestStl.h"

namespace clitest {

namespace fs = std::filesystem;

inline const std::string kSamples = std::string(TRIVAULT_BINARY_DIR) + "/cli/samples";

// A fresh folder for the running test, in the build tree: tests run as parallel processes,
// so each one writes only below its own folder.
inline std::string WorkFolder() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    const fs::path folder = fs::path(TRIVAULT_BINARY_DIR) / "cli" / "test-work" /
                            (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder.string();
}

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

inline std::string ReadAll(std::FILE* f) {
    std::string text;
    std::rewind(f);
    char block[4096];
    for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) text.append(block, n);
    std::fclose(f);
    return text;
}

// Runs trivault-cli in this process.
inline Result RunCli(const std::vector<std::string>& args) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    if (!out || !err) {
        ADD_FAILURE() << "no temporary file for the outputs";
        return {};
    }
    Result r;
    r.code = cli::Run(args, out, err);
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    return r;
}

using testsupport::ReadText;
using testsupport::WriteFile;

// Width and height of a PNG file, from its IHDR chunk; 0 x 0 when it is no PNG.
struct PngSize {
    uint32_t width = 0, height = 0;
};
inline PngSize ReadPngSize(const std::string& path) {
    const std::string b = ReadText(path);
    if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || b.compare(12, 4, "IHDR"))
        return {};
    const auto be32 = [&](size_t at) {
        return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
               uint32_t(uint8_t(b[at + 2])) << 8 | uint32_t(uint8_t(b[at + 3]));
    };
    return {be32(16), be32(20)};
}

// True when both STL files read to the same mesh (same vertices on the grid, same facets up
// to the rotation of their corners).
inline ::testing::AssertionResult SameStl(const std::string& a, const std::string& b) {
    MStlBase ma, mb;
    if (Status s = ReadStlFile(a, ma); !s.ok())
        return ::testing::AssertionFailure() << a << ": " << s.ToString();
    if (Status s = ReadStlFile(b, mb); !s.ok())
        return ::testing::AssertionFailure() << b << ": " << s.ToString();
    std::string why;
    if (!SameMesh(ma, mb, &why))
        return ::testing::AssertionFailure() << a << " vs " << b << ": " << why;
    return ::testing::AssertionSuccess();
}

}  // namespace clitest
