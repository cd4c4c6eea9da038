/*
 * Sends sample STL parts through the codec and back and checks both the figures per file and the
 * printed table. The first test calls cli::RoundTripFile itself and compares the rows it returns;
 * the other two go through RunCaptured, which gives cli::RunDemo two temporary files and turns
 * them into text afterwards. The samples are read from the build folder, so they have to be built
 * before the tests run.
 */
#include "Demo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kSamples = std::string(TRIVAULT_BINARY_DIR) + "/cli/samples";

// Runs the demo with its two outputs captured.
struct Captured {
    // The value RunDemo returned, or -1 when no temporary file could be made and the demo did not
    // run.
    int exitCode;
    std::string out, err;
};

// Takes over `f`: it is closed here and must not be used afterwards. The rewind is needed because
// the position stands at the end after writing, and without it nothing would be read. With an item
// size of 1, fread counts bytes, so a short last block is appended at its exact length and a count
// of 0 ends the loop.
std::string ReadBack(std::FILE* f) {
    std::string text;
    std::rewind(f);
    char block[4096];
    for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) text.append(block, n);
    std::fclose(f);
    return text;
}

Captured RunCaptured(const std::vector<cli::DemoInput>& inputs) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    if (!out || !err) {
        ADD_FAILURE() << "no temporary file for the demo's output";
        return {-1, "", ""};
    }
    const int code = cli::RunDemo(inputs, out, err);
    return {code, ReadBack(out), ReadBack(err)};
}

// The pointer leads into `rows` and holds as long as that vector is not changed; it is null when
// no row has the name.
const cli::DemoRow* RowFor(const std::vector<cli::DemoRow>& rows, const std::string& file) {
    for (const auto& r : rows)
        if (r.file == file) return &r;
    return nullptr;
}

TEST(Demo, BringsEverySamplePartBackTheSame) {
    std::vector<cli::DemoInput> inputs;
    ASSERT_TRUE(cli::ListStlFiles(kSamples, &inputs).ok()) << "samples not built in " << kSamples;
    ASSERT_GE(inputs.size(), 7u);
    std::vector<cli::DemoRow> rows;
    for (const auto& input : inputs) {
        rows.push_back(cli::RoundTripFile(input));
        // A later push_back may move the rows, so this reference is used within the one turn of
        // the loop.
        const cli::DemoRow& row = rows.back();
        SCOPED_TRACE(row.file);
        EXPECT_EQ(row.readError, "");
        EXPECT_EQ(row.roundTrip, "same");
        EXPECT_GT(row.coded, 0u);
        EXPECT_LT(row.coded, row.stlSize) << "the codec should beat binary STL on a clean part";
    }
    // The two readers must agree: an ASCII copy holds the same corners in the same order, so
    // it welds to the same mesh and codes to the same length as its binary original.
    for (const char* part : {"gear", "open_box"}) {
        SCOPED_TRACE(part);
        const cli::DemoRow* binary = RowFor(rows, std::string(part) + ".stl");
        const cli::DemoRow* ascii = RowFor(rows, std::string(part) + "_ascii.stl");
        ASSERT_TRUE(binary && ascii);
        EXPECT_EQ(ascii->triangles, binary->triangles);
        EXPECT_EQ(ascii->vertices, binary->vertices);
        EXPECT_EQ(ascii->coded, binary->coded);
    }
}

TEST(Demo, NamesAnUnreadableFileAndFailsWithoutStoppingTheOthers) {
    const std::string bad = testing::TempDir() + "/demo_bad_length.stl";
    {
        std::ofstream f(bad, std::ios::binary);
        // One facet would make 134 bytes and two would make 184, so 135 fits no facet count.
        f << std::string(135, '\0');  // neither 84 + 50 * n bytes nor ASCII
    }
    const std::string missing = testing::TempDir() + "/demo_no_such_file.stl";
    const Captured c = RunCaptured(
        {{bad, "bad.stl"}, {kSamples + "/gear.stl", "gear.stl"}, {missing, "missing.stl"}});
    std::remove(bad.c_str());

    EXPECT_EQ(c.exitCode, 1);
    EXPECT_NE(c.err.find("bad.stl: "), std::string::npos) << c.err;
    EXPECT_NE(c.err.find("missing.stl: "), std::string::npos) << c.err;
    EXPECT_EQ(c.err.find("gear.stl"), std::string::npos) << c.err;
    EXPECT_NE(c.out.find("same"), std::string::npos) << "gear.stl still runs\n" << c.out;
    EXPECT_NE(c.out.find("2 not read"), std::string::npos) << c.out;
}

TEST(Demo, TableLinesUpAndTotalsTheReadFiles) {
    const Captured c = RunCaptured({{kSamples + "/ring.stl", "ring.stl"},
                                    {kSamples + "/bracket.stl", "a/longer/name/bracket.stl"}});
    EXPECT_EQ(c.exitCode, 0);
    EXPECT_EQ(c.err, "");
    std::vector<std::string> lines;
    size_t start = 0;
    // Gathers the lines that end in a newline; text after the last newline would not be counted.
    for (size_t nl; (nl = c.out.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(c.out.substr(start, nl - start));
    ASSERT_EQ(lines.size(), 6u) << c.out;  // header, rule, two rows, rule, total
    EXPECT_EQ(lines[0].rfind("File", 0), 0u);
    EXPECT_EQ(lines[5].rfind("Total (2 files)", 0), 0u);
    // Right-aligned numbers end in one column: the Ratio column's '%' lines up on every row.
    const size_t percent = lines[2].find('%');
    ASSERT_NE(percent, std::string::npos);
    for (size_t i : {3u, 5u}) EXPECT_EQ(lines[i].find('%'), percent) << lines[i];
    EXPECT_NE(lines[5].find("all same"), std::string::npos);

    const uint32_t triangles = cli::RoundTripFile({kSamples + "/ring.stl", "r"}).triangles +
                               cli::RoundTripFile({kSamples + "/bracket.stl", "b"}).triangles;
    // The label's 15 characters are cut off first, since reading a number would stop at its
    // letters.
    std::istringstream total(lines[5].substr(std::strlen("Total (2 files)")));
    uint32_t totalTriangles = 0;
    total >> totalTriangles;
    EXPECT_EQ(totalTriangles, triangles) << lines[5];
}

}  // namespace
