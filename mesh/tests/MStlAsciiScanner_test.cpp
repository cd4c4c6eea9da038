#include "mesh/MStlAsciiScanner.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/MMemFile.h"

namespace {

// The scanner's read block; inputs longer than it exercise the refill path.
constexpr size_t kBlock = 256 * 1024;
constexpr float kInf = std::numeric_limits<float>::infinity();

std::span<const uint8_t> Bytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A scanner over an in-memory copy of `text`.
struct Scan {
    explicit Scan(std::string_view text) : file(Bytes(text)), in(file) {}
    MMemFile file;
    MStlAsciiScanner in;
};

// What strtof makes of the start of `word`: the value and how many characters it takes.
struct Strtof {
    explicit Strtof(const std::string& word) {
        char* end = nullptr;
        value = std::strtof(word.c_str(), &end);
        used = end - word.c_str();
    }
    float value;
    int64_t used;
};

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

struct SearchCase {
    const char* why;
    std::string text;
    const char* keyword;
    bool found;
    bool eof;
    int64_t position;
};

TEST(MStlAsciiScanner, SearchMatchesKeywordsAcrossCaseAndWhiteSpaceKinds) {
    const SearchCase kCases[] = {
        {"word then line feed", "solid name\n", "solid", true, false, 5},
        {"upper-case text", "  SOLID x", "solid", true, false, 7},
        {"upper-case keyword", "facet", "FACET", true, true, 5},
        {"tab, vertical tab, form feed", "\t\v\ffacet\t", "facet", true, false, 8},
        {"carriage returns only", "solid a\rfacet\rnormal\r", "normal", true, false, 20},
        {"crlf", "solid a\r\nfacet normal\r\n", "normal", true, false, 21},
        {"longer and glued words do not match", "facets xfacet facet", "facet", true, true, 19},
        {"keyword absent", "solid name endsolid", "facet", false, true, 19},
        {"white space only", " \r\n\t", "solid", false, true, 4},
        {"empty data", "", "solid", false, true, 0},
        {"no-break space is no white space",
         "a\xA0"
         "facet",
         "facet", false, true, 7},
        {"control byte is a word", "\x10 facet", "facet", true, true, 7},
        {"a NUL byte ends the word as C text", std::string("facet\0x y", 9), "facet", true, false,
         7},
    };
    for (const SearchCase& c : kCases) {
        SCOPED_TRACE(c.why);
        Scan s(c.text);
        EXPECT_EQ(s.in.Search(c.keyword), c.found);
        EXPECT_EQ(s.in.Eof(), c.eof);
        EXPECT_EQ(s.in.Position(), c.position);
    }
}

TEST(MStlAsciiScanner, LastWordIsFoundButTheNextSearchFailsAtOnce) {
    Scan s("solid a facet\tendfacet");
    EXPECT_TRUE(s.in.Search("endfacet"));
    EXPECT_TRUE(s.in.Eof());
    // "endfacet" was the last word; even a word that is there no longer counts.
    EXPECT_FALSE(s.in.Search("endfacet"));
    EXPECT_FALSE(s.in.Search("solid"));

    s.in.Rewind();
    EXPECT_FALSE(s.in.Eof());
    EXPECT_EQ(s.in.Position(), 0);
    EXPECT_TRUE(s.in.Search("FACET"));
    EXPECT_EQ(s.in.Position(), 13);
}

TEST(MStlAsciiScanner, StartsAtTheStreamPositionItIsGiven) {
    MMemFile file(Bytes("solid facet normal"));
    ASSERT_TRUE(file.Seek(6, kSeekSet));
    MStlAsciiScanner in(file);
    EXPECT_EQ(in.Position(), 6);
    EXPECT_FALSE(in.Search("solid"));
    in.Rewind();
    EXPECT_TRUE(in.Search("solid"));
}

TEST(MStlAsciiScanner, ReadsWordsLongerThan79AsPieces) {
    struct Case {
        size_t run;
        bool found;
    };
    // 79 + "facet" splits right before the keyword; 78 and 80 split inside it.
    const Case kCases[] = {{79, true}, {78, false}, {80, false}, {158, true}, {0, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.run);
        Scan s(std::string(c.run, 'x') + "facet\n");
        EXPECT_EQ(s.in.Search("facet"), c.found);
        if (c.found) {
            EXPECT_EQ(s.in.Position(), static_cast<int64_t>(c.run + 5));
        }
    }
}

TEST(MStlAsciiScanner, ReadsNumbersAsStrtofDoes) {
    const char* const kWords[] = {
        // plain decimals, and the forms fast decimal parsers treat differently
        "1",
        "-0",
        "+0",
        ".5",
        "5.",
        "-.5",
        "+.5",
        "00012.5000",
        "1.000000e+000",
        "-1.96850394E+00",
        "2.000000e+0",
        "4.336808e-16",
        "3.274081e-033",
        // exponent markers without digits stay in the input
        "1e",
        "1e+",
        "1E-",
        "1ex",
        "1e5x",
        // not numbers at all
        ".",
        "-",
        "+",
        "+-1",
        "--1",
        "e5",
        "x",
        "weirdvalue",
        "-.e1",
        // range ends: overflow to infinity, underflow to denormals and zero
        "3.4028235e38",
        "3.4028236e38",
        "-3.4028236e38",
        "1e39",
        "1e2147483648",
        "1e-40",
        "1.4e-45",
        "7e-46",
        "1e-50",
        "0e99999",
        "123456789012345678901234567890",
        // ties between two floats round to even; a digit beyond the tie rounds up
        "1.000000059604644775390625",
        "1.00000005960464477539062500001",
        "0.00000000000000000000000000000000000000000000140129846432481707092372958328991613",
        // infinities and NaNs, with sign and payload
        "+inf",
        "-inf",
        "INF",
        "infinity",
        "-Infinity",
        "infinit",
        "infx",
        "in",
        "nan",
        "-nan",
        "NaN",
        "nan(123)",
        "nan(0x7f)",
        "nan(abc",
        "nan()",
        "nanx",
        "no",
        // hexadecimal
        "0x1p3",
        "0X1.8P1",
        "-0x10",
        "+0x.8",
        "0x",
        "0xg",
        "0x1p",
        "0x1p+",
        "0x1.fffffffp0",
    };
    for (const char* word : kWords) {
        SCOPED_TRACE(word);
        const Strtof want{std::string(word)};
        Scan s(std::string(word) + " next");
        const float got = s.in.ReadNumber();
        EXPECT_EQ(Bits(got), Bits(want.value));
        EXPECT_EQ(s.in.Position(), want.used);
        EXPECT_FALSE(s.in.Eof());
    }
}

TEST(MStlAsciiScanner, LeavesTheUnreadRestOfAWordForTheNextRead) {
    // A damaged vertex line: a control byte among the numbers reads as 0 and blocks the
    // numbers behind it until a keyword search consumes it.
    Scan s("vertex 2.000000e+0   \x10  2.000000e+01 1e5x vertex weirdvalue facet");
    EXPECT_TRUE(s.in.Search("vertex"));
    EXPECT_EQ(s.in.ReadNumber(), 2.0f);
    EXPECT_EQ(s.in.ReadNumber(), 0.0f);
    EXPECT_EQ(s.in.ReadNumber(), 0.0f);
    EXPECT_EQ(s.in.Position(), 21);
    EXPECT_TRUE(s.in.Search("\x10"));
    EXPECT_EQ(s.in.ReadNumber(), 20.0f);
    EXPECT_EQ(s.in.ReadNumber(), 1e5f);
    EXPECT_TRUE(s.in.Search("vertex"));  // skips the "x" left of "1e5x"
    EXPECT_EQ(s.in.ReadNumber(), 0.0f);
    EXPECT_EQ(s.in.Position(), 49);
    EXPECT_TRUE(s.in.Search("facet"));
    EXPECT_TRUE(s.in.Eof());
}

struct EofCase {
    const char* why;
    const char* text;
    float value;
    bool eof;
    int64_t position;
};

TEST(MStlAsciiScanner, SetsEndOfFileOnlyWhenANumberRunsIntoTheEnd) {
    const EofCase kCases[] = {
        {"number ends the data", "  1.5", 1.5f, true, 5},
        {"white space after it", "1.5\n", 1.5f, false, 3},
        {"only a prefix of the last word", "1e", 1.0f, false, 1},
        {"last word is no number", "abc", 0.0f, false, 0},
        {"nothing left", " \n ", 0.0f, true, 3},
        {"empty data", "", 0.0f, true, 0},
        {"infinity ends the data", "-inf", -kInf, true, 4},
    };
    for (const EofCase& c : kCases) {
        SCOPED_TRACE(c.why);
        Scan s(c.text);
        EXPECT_EQ(s.in.ReadNumber(), c.value);
        EXPECT_EQ(s.in.Eof(), c.eof);
        EXPECT_EQ(s.in.Position(), c.position);
    }
}

TEST(MStlAsciiScanner, ReadingAtTheEndKeepsReturningZero) {
    // The last word is found although it ends the data; what follows finds nothing.
    Scan s("1 e");
    EXPECT_EQ(s.in.ReadNumber(), 1.0f);
    EXPECT_EQ(s.in.Position(), 1);
    EXPECT_TRUE(s.in.Search("E"));
    EXPECT_TRUE(s.in.Eof());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.in.ReadNumber(), 0.0f);
        EXPECT_FALSE(s.in.Search("e"));
    }
    EXPECT_EQ(s.in.Position(), 3);
}

TEST(MStlAsciiScanner, ReadsWordsThatStraddleTheBlockBoundary) {
    // Each word is cut at every point by the end of the first block; the look-ahead forms
    // ("1e" before "5", "nan(" before ")") fail if the scanner parses only what it holds.
    const std::string kWords[] = {"-1.96850394E+00", "1e5",     "nan(7)",
                                  "infinity",        "0x1.8p1", "2.000000e+0x"};
    for (const std::string& word : kWords) {
        const Strtof want(word);
        for (size_t cut = 0; cut <= word.size(); ++cut) {
            SCOPED_TRACE(word + " cut after " + std::to_string(cut));
            std::string text(kBlock - cut, ' ');
            text += word + " FACET " + word;
            Scan s(text);
            EXPECT_EQ(Bits(s.in.ReadNumber()), Bits(want.value));
            EXPECT_EQ(s.in.Position(), static_cast<int64_t>(kBlock - cut) + want.used);
            EXPECT_TRUE(s.in.Search("facet"));
            EXPECT_EQ(Bits(s.in.ReadNumber()), Bits(want.value));
            EXPECT_EQ(s.in.Eof(), want.used == static_cast<int64_t>(word.size()));
        }
    }
}

TEST(MStlAsciiScanner, KeywordStraddlingTheBlockBoundaryIsFound) {
    for (size_t cut = 0; cut <= 8; ++cut) {
        SCOPED_TRACE(cut);
        Scan s(std::string(kBlock - cut, '\n') + "endfacet\n");
        EXPECT_TRUE(s.in.Search("endfacet"));
        EXPECT_FALSE(s.in.Eof());
        EXPECT_EQ(s.in.Position(), static_cast<int64_t>(kBlock - cut + 8));
    }
}

TEST(MStlAsciiScanner, ReadsAManyBlockFileLikeOneString) {
    // Varied number lengths and separators put refills at arbitrary points of the text.
    std::string text = "solid big\r\n";
    std::vector<float> want;
    const char* const kSeparators[] = {" ", "  ", "\t", "\r\n", "\n      "};
    char number[64];
    for (int i = 0; i < 60000; ++i) {
        text += "vertex";
        for (int k = 0; k < 3; ++k) {
            const double v = (i * 7919 + k * 104729) % 200003 / 997.0 - 100.0;
            std::snprintf(number, sizeof number, i % 3 ? "%.6e" : "%f", v);
            text += kSeparators[(i + k) % 5];
            text += number;
            want.push_back(std::strtof(number, nullptr));
        }
        text += "\n";
    }
    text += "endsolid big";
    ASSERT_GT(text.size(), 8 * kBlock);

    Scan s(text);
    ASSERT_TRUE(s.in.Search("solid"));
    size_t at = 0;
    while (s.in.Search("vertex")) {
        for (int k = 0; k < 3; ++k, ++at) {
            ASSERT_LT(at, want.size());
            ASSERT_EQ(Bits(s.in.ReadNumber()), Bits(want[at])) << "number " << at;
        }
    }
    EXPECT_EQ(at, want.size());
    EXPECT_TRUE(s.in.Eof());
    EXPECT_EQ(s.in.Position(), static_cast<int64_t>(text.size()));
}

TEST(MStlAsciiScanner, SurvivesWordsLongerThanTheBlock) {
    // Hostile input: one word fills more than a whole block.
    Scan letters(std::string(2 * kBlock + 3, 'x') + " facet");
    EXPECT_TRUE(letters.in.Search("facet"));

    Scan digits(std::string(kBlock + 10, '7') + " 2.5");
    float last = 0.0f;
    for (int i = 0; i < 4 && !digits.in.Eof(); ++i) last = digits.in.ReadNumber();
    EXPECT_EQ(last, 2.5f);
    EXPECT_TRUE(digits.in.Eof());
}

}  // namespace
