#include "foundation/MAscii.h"

#include <gtest/gtest.h>

#include <string_view>

TEST(MAscii, FoldsOnlyTheAsciiLetters) {
    struct Case {
        std::string_view text, lower, upper;
    };
    const Case kCases[] = {
        {"", "", ""},
        {"Part-07.STL", "part-07.stl", "PART-07.STL"},
        // The neighbours of the letter ranges stay put: @ [ ` {.
        {"@AZ[`az{", "@az[`az{", "@AZ[`AZ{"},
        // UTF-8 bytes and a 0 byte are not letters here.
        {std::string_view("\xC3\x84x\0Y", 5), std::string_view("\xC3\x84x\0y", 5),
         std::string_view("\xC3\x84X\0Y", 5)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AsciiToLower(c.text), c.lower);
        EXPECT_EQ(AsciiToUpper(c.text), c.upper);
    }
    static_assert(AsciiLower('Q') == 'q' && AsciiUpper('q') == 'Q' && AsciiLower('1') == '1');
}

TEST(MAscii, ComparesWithoutRegardToCase) {
    struct Case {
        std::string_view a, b;
        int order;
    };
    const Case kCases[] = {
        {"", "", 0},
        {"Embedding", "eMBEDDING", 0},
        {"abc", "ABD", -1},
        {"ABD", "abc", 1},
        {"part", "PART2", -1},  // a proper prefix sorts first
        {"b", "", 1},
        // Folded to lower case, '_' (0x5F) sorts before the letters, although it sorts after
        // 'A'-'Z' as the bytes stand.
        {"a_", "AB", -1},
        // Bytes compare unsigned: a UTF-8 lead byte sorts after every ASCII byte.
        {"\xC3\x84", "z", 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
        const int order = AsciiCompareNoCase(c.a, c.b);
        EXPECT_EQ((order > 0) - (order < 0), c.order);
        EXPECT_EQ(AsciiEqualNoCase(c.a, c.b), c.order == 0);
    }
}
