/*
 * Checks the stored form of a string, a 16-bit little-endian length followed by the raw bytes, in
 * both directions. WriteString fills an MMemFile that is compared with a hand-made record, and
 * ReadString decodes such records, whole or cut short. Both report failure through their result,
 * and a failed read must leave the target string as it was.
 */
#include "foundation/MString.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/MMemFile.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Contents(const MMemFile& f) { return {f.Bytes().begin(), f.Bytes().end()}; }

}  // namespace

TEST(MString, RecordIsTheLengthThenTheBytes) {
    const std::string long300(300, 'n');
    Bytes record300 = {0x2C, 0x01};  // 300 little-endian
    record300.insert(record300.end(), long300.begin(), long300.end());
    struct Case {
        const char* why;
        // A view carries its own length, so the text with a 0 byte in the middle stays three bytes
        // long.
        std::string_view text;
        Bytes record;
    };
    const Case kCases[] = {
        {"the empty string is two zero bytes", "", {0x00, 0x00}},
        {"no terminator, no padding", "abc", {0x03, 0x00, 0x61, 0x62, 0x63}},
        {"a 0 byte is text like any other",
         std::string_view("a\0b", 3),
         {0x03, 0x00, 0x61, 0x00, 0x62}},
        {"the high length byte", long300, record300},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        MMemFile f;
        // Starts with no room at all, so the very first write has to grow the buffer.
        ASSERT_TRUE(f.Reset(0));
        EXPECT_TRUE(WriteString(MString(c.text), f));
        EXPECT_EQ(Contents(f), c.record);

        MMemFile in(c.record);
        // Holds old text to show that a successful read replaces it, even with an empty string.
        MString read("previous");
        ASSERT_TRUE(ReadString(read, in));
        EXPECT_EQ(read, c.text);
        EXPECT_EQ(read.Length(), c.text.size());
        EXPECT_EQ(in.Tell(), static_cast<int64_t>(c.record.size()));
    }
}

TEST(MString, ReadFailsOnEveryShortRecordAndKeepsTheText) {
    const Bytes record = {0x03, 0x00, 0x61, 0x62, 0x63};
    // Lengths 0 and 1 cut the length field itself; 2 to 4 leave it whole but supply fewer than the
    // three bytes it promises.
    for (size_t n = 0; n < record.size(); ++n) {
        SCOPED_TRACE(testing::Message() << n << " bytes");
        MMemFile f(Bytes(record.begin(), record.begin() + static_cast<ptrdiff_t>(n)));
        MString text("kept");
        EXPECT_FALSE(ReadString(text, f));
        EXPECT_EQ(text, "kept");
    }
    // The largest length the record can claim, over three bytes of text.
    MMemFile f(Bytes{0xFF, 0xFF, 0x61, 0x62, 0x63});
    MString text("kept");
    EXPECT_FALSE(ReadString(text, f));
    EXPECT_EQ(text, "kept");
}

TEST(MString, WriteRefusesWhatTheRecordCannotHold) {
    MMemFile f;
    ASSERT_TRUE(f.Reset(0));
    // The longest text that still fits, plus two bytes for the length field.
    EXPECT_TRUE(WriteString(MString(std::string(kMaxStringRecord, 'x')), f));
    EXPECT_EQ(f.Length(), static_cast<int64_t>(2 + kMaxStringRecord));

    // Longer text would need its length taken modulo 65,536: nothing is written instead.
    ASSERT_TRUE(f.Reset(0));
    EXPECT_FALSE(WriteString(MString(std::string(kMaxStringRecord + 1, 'x')), f));
    EXPECT_EQ(f.Length(), 0);

    // A disk that fills up after the length.
    ASSERT_TRUE(f.Reset(0));
    // Room for the length and one letter: the length is written in full, so the failure has to be
    // noticed on the text.
    f.FailWritesAfter(3);
    EXPECT_FALSE(WriteString(MString("abc"), f));
}
