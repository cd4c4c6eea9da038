// Runs every fuzz target's body over its kept corpus and its crashers, so that what a fuzzing
// run found stays fixed in the ordinary build (and under the sanitizers of the ASan build).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "FuzzBodies.h"
#include "testsupport/TestFiles.h"

namespace fuzz {
// Names the target in test listings instead of dumping its bytes.
void PrintTo(const FuzzTarget& target, std::ostream* out) { *out << target.name; }
}  // namespace fuzz

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> FilesUnder(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) files.push_back(it->path());
    std::sort(files.begin(), files.end());
    return files;
}

class FuzzReplay : public testing::TestWithParam<fuzz::FuzzTarget> {};

TEST_P(FuzzReplay, EveryKeptInputKeepsTheReadersPromises) {
    const fuzz::FuzzTarget& target = GetParam();
    const fs::path fuzzDir = fs::path(TRIVAULT_SOURCE_DIR) / "fuzz";
    const std::vector<fs::path> corpus = FilesUnder(fuzzDir / "corpus" / target.name);
    // The seeds are part of the repository; a target without any would test nothing.
    ASSERT_FALSE(corpus.empty()) << "no seed corpus for " << target.name;
    std::vector<fs::path> inputs = corpus;
    const std::vector<fs::path> crashers = FilesUnder(fuzzDir / "crashers" / target.name);
    inputs.insert(inputs.end(), crashers.begin(), crashers.end());
    for (const fs::path& file : inputs) {
        SCOPED_TRACE(file.filename().string());
        const std::vector<uint8_t> bytes = testsupport::ReadFile(file);
        std::string why;
        EXPECT_TRUE(target.body(bytes, &why)) << why;
    }
}

std::string TargetName(const testing::TestParamInfo<fuzz::FuzzTarget>& param) {
    return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay,
                         testing::ValuesIn(fuzz::FuzzTargets().begin(), fuzz::FuzzTargets().end()),
                         TargetName);

}  // namespace
