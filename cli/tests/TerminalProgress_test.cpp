/*
 * Runs a progress bar through one phase against a temporary file, then checks the bytes it wrote:
 * a single redrawn line that fits the width, or nothing when disabled.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "CliConsole.h"

namespace {

constexpr char kErase[] = "\r\x1b[K";

std::string Drive(bool enabled, int columns) {
    std::FILE* f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    if (!f) return {};
    {
        // The inner scope destroys the bar before the file is rewound and closed, so anything its
        // destructor writes is captured too.
        cli::TerminalProgress bar(f, enabled, columns, std::chrono::milliseconds(0));
        // At 62 characters this label alone exceeds the 60 columns the tests pass, so it cannot be
        // drawn whole.
        bar.SetLabel("Adding /a/rather/long/folder/name/that/goes/on/and/on/gear.stl");
        bar.ProgressBegun(0);
        bar.ProgressCaption(0, "Compressing STL");
        bar.ProgressPercent(0, 50);
        bar.ProgressEnded(0);
    }
    std::string text;
    std::rewind(f);
    // An int keeps EOF distinct from a 0xFF byte.
    for (int c; (c = std::fgetc(f)) != EOF;) text += char(c);
    std::fclose(f);
    return text;
}

TEST(TerminalProgress, DrawsOneLineThatFitsAndErasesItAtTheEnd) {
    const std::string text = Drive(true, 60);
    ASSERT_NE(text.find("50%"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << "the bar never scrolls the terminal";
    // Every drawing starts by erasing the line; the last erase ends the phase.
    ASSERT_GE(text.size(), sizeof kErase - 1);
    EXPECT_EQ(text.substr(text.size() - (sizeof kErase - 1)), kErase);
    size_t start = 0;
    for (size_t at; (at = text.find(kErase, start)) != std::string::npos;) {
        // Each drawing runs from one 4-byte erase sequence to the next, or to the end of the text;
        // after the final erase it is empty.
        const size_t next = text.find(kErase, at + 1);
        const std::string line =
            text.substr(at + sizeof kErase - 1, (next == std::string::npos ? text.size() : next) -
                                                    at - (sizeof kErase - 1));
        EXPECT_LT(line.size(), 60u) << line;
        start = at + 1;
    }
}

TEST(TerminalProgress, DrawsNothingWhenOff) { EXPECT_EQ(Drive(false, 60), ""); }

}  // namespace
