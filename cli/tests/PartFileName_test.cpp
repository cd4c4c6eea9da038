/*
 * Checks how the name of a part becomes the name of a file. A table pairs odd names with the stems
 * expected for them, each tried by itself; the second test then feeds one namer a sequence, where
 * a result depends on the names given out before it.
 */
#include "PartFileName.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct StemCase {
    const char* why;
    std::string name;
    std::string stem;
};

// Lengths count bytes: 199 letters and a two-byte character make 201, over the 200 allowed, so the
// character goes as a whole and 199 bytes stay.
const std::vector<StemCase> kStems = {
    {"a plain name stays", "Bracket (2)", "Bracket (2)"},
    {"an empty name", "", "part"},
    {"the folder itself", ".", "part"},
    {"the parent folder", "..", "part"},
    {"a climb out of the folder", "../../etc/passwd", "_.._etc_passwd"},
    {"an absolute path", "/etc/passwd", "_etc_passwd"},
    {"a backslash path", "..\\boot.ini", "_boot.ini"},
    {"a hidden file", ".profile", "profile"},
    {"what an option parser takes for a flag", "-rf", "rf"},
    {"a long flag after blanks", "  --help", "help"},
    {"control characters", "red\x1b[0m\tend\n", "red_[0m_end_"},
    {"delete",
     "a\x7f"
     "b",
     "a_b"},
    {"trailing dots and blanks", "name. . ", "name"},
    {"nothing but dots, dashes and blanks", " .-. ", "part"},
    {"bytes of other scripts are kept", "Zahnrad \xc3\xbc", "Zahnrad \xc3\xbc"},
    {"a long name is cut", std::string(300, 'a'), std::string(200, 'a')},
    {"the cut does not split a character", std::string(199, 'a') + "\xc3\xa9zz",
     std::string(199, 'a')},
    {"the cut leaves no trailing dot", std::string(199, 'a') + ".bcd", std::string(199, 'a')},
};

TEST(SafePartFileStem, GivesANameThatStaysInsideTheFolder) {
    for (const StemCase& c : kStems) {
        SCOPED_TRACE(c.why);
        const std::string stem = cli::SafePartFileStem(c.name);
        EXPECT_EQ(stem, c.stem);
        EXPECT_EQ(stem.find('/'), std::string::npos);
        EXPECT_LE(stem.size(), cli::kPartFileStemMax);
    }
}

TEST(PartFileNamer, MakesCollidingNamesUniqueIgnoringCase) {
    cli::PartFileNamer namer(".stl");
    std::vector<std::string> got;
    for (const char* name : {"gear", "GEAR", "gear", "a/b", "a_b", "gear_2"})
        got.push_back(namer.Next(name));
    // The third name skips _2 because GEAR_2 holds it when case is ignored. "a/b" has already
    // become a_b, so the plain a_b gets a number, and gear_2 meets GEAR_2 and gets a second
    // suffix.
    EXPECT_EQ(got, (std::vector<std::string>{"gear.stl", "GEAR_2.stl", "gear_3.stl", "a_b.stl",
                                             "a_b_2.stl", "gear_2_2.stl"}));
}

}  // namespace
