/*
 * Checks the 12-byte chunk header against fixed bytes: six id bytes, major, minor and a
 * little-endian 32-bit length. Writing goes in two steps, a header with length 0 and then, after
 * the data, a close that patches the real length, so nested chunks close from the inside out.
 * Reading fills a header from a memory stream and leaves it at the data. The remaining tests cover
 * short reads, failed writes and the matching of ids and versions, with raw headers built by hand
 * so that the reader does not depend on the writer.
 */
#include "foundation/MChunkHeader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "foundation/MEndian.h"
#include "foundation/MMemFile.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Contents(const MMemFile& f) { return {f.Bytes().begin(), f.Bytes().end()}; }

// A raw 12-byte header; `id` is taken as its 6 bytes, whatever they hold.
Bytes RawHeader(std::string_view id, uint8_t major, uint8_t minor, uint32_t length) {
    // The zero fill pads ids shorter than six bytes; longer ones are cut by the loop.
    Bytes out(6, 0);
    for (size_t i = 0; i < id.size() && i < 6; ++i) out[i] = static_cast<uint8_t>(id[i]);
    out.push_back(major);
    out.push_back(minor);
    AppendLE32(out, length);
    return out;
}

}  // namespace

TEST(MChunkHeader, WritesTheDataChunkExampleAndReadsItBack) {
    MMemFile f;
    ASSERT_TRUE(f.Reset(0));
    MChunkHeader data("DATA", 2, 0);
    ASSERT_TRUE(data.WriteHeader(f));
    const uint8_t payload[8] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
    ASSERT_EQ(f.WriteBytes(payload, 8), 8u);
    // The stream stands at 20 and the data began at 12, so the close stores 20 - 12 = 8.
    ASSERT_TRUE(data.CloseChunk(f));

    // "DATA" padded with two 0 bytes, version 2.0, length 8 (patched by the close), the data.
    const Bytes expected = {0x44, 0x41, 0x54, 0x41, 0x00, 0x00, 0x02, 0x00, 0x08, 0x00,
                            0x00, 0x00, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
    EXPECT_EQ(Contents(f), expected);
    EXPECT_EQ(data.Length(), 8u);
    // Closing does not end the writing state: both flags hold afterwards, while a header that was
    // read has neither.
    EXPECT_TRUE(data.Writing());
    EXPECT_TRUE(data.Closed());

    // Reads the literal bytes instead of the stream written above, so an error shared by writer
    // and reader cannot cancel out.
    MMemFile in(expected);
    // Starts with another id, so "DATA" below can only come from the stream.
    MChunkHeader read("XXXX");
    ASSERT_TRUE(read.ReadHeader(in));
    EXPECT_EQ(read.Id(), "DATA");
    EXPECT_EQ(read.Major(), 2);
    EXPECT_EQ(read.Minor(), 0);
    EXPECT_EQ(read.Length(), 8u);
    EXPECT_EQ(read.HeaderPosition(), 0);
    EXPECT_EQ(read.DataPosition(), 12);
    EXPECT_FALSE(read.Writing());
    EXPECT_FALSE(read.Closed());
    EXPECT_EQ(in.Tell(), 12);
}

TEST(MChunkHeader, EmptyChunksAreTwelveBytesWithTheIdPaddedOrFull) {
    struct Case {
        const char* why;
        MChunkHeader header;
        Bytes bytes;
        std::string_view id;
    };
    // clang-format off
    const Case kCases[] = {
        {"six characters fill the id field, no terminator", MChunkHeader("DUZUDO"),
         {0x44, 0x55, 0x5A, 0x55, 0x44, 0x4F, 0x02, 0x01, 0, 0, 0, 0}, "DUZUDO"},
        {"a longer id is cut to six", MChunkHeader("DUZUDOXY"),
         {0x44, 0x55, 0x5A, 0x55, 0x44, 0x4F, 0x02, 0x01, 0, 0, 0, 0}, "DUZUDO"},
        {"an id alone gives the library version 2.1", MChunkHeader("PAR"),
         {0x50, 0x41, 0x52, 0, 0, 0, 0x02, 0x01, 0, 0, 0, 0}, "PAR"},
        {"no id gives version 1.0", MChunkHeader(),
         {0, 0, 0, 0, 0, 0, 0x01, 0x00, 0, 0, 0, 0}, ""},
        {"an id ends at its first 0 byte", MChunkHeader(std::string_view("AB\0CD", 5), 7, 9),
         {0x41, 0x42, 0, 0, 0, 0, 0x07, 0x09, 0, 0, 0, 0}, "AB"},
    };
    // clang-format on
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        // The table is const, and writing and closing change the header's state, so each case
        // works on a copy.
        MChunkHeader h = c.header;
        EXPECT_EQ(h.Id(), c.id);
        MMemFile f;
        ASSERT_TRUE(f.Reset(0));
        ASSERT_TRUE(h.WriteHeader(f));
        ASSERT_TRUE(h.CloseChunk(f));
        EXPECT_EQ(Contents(f), c.bytes);
        EXPECT_EQ(h.Length(), 0u);
        EXPECT_EQ(f.Tell(), 12);
    }
}

TEST(MChunkHeader, NestedChunksGetTheirLengthsPatchedOnClose) {
    MMemFile f;
    ASSERT_TRUE(f.Reset(4));
    MChunkHeader parent("PAR");
    MChunkHeader first("DATA", 2, 0);
    MChunkHeader second("SUB");
    MChunkHeader inner("DATA", 2, 0);
    const uint8_t three[3] = {0xAA, 0xBB, 0xCC};

    ASSERT_TRUE(parent.WriteHeader(f));
    ASSERT_TRUE(first.WriteHeader(f));
    ASSERT_EQ(f.WriteBytes(three, 3), 3u);
    // Each close must put the stream back at the end of its chunk, not after the length field.
    ASSERT_TRUE(first.CloseChunk(f));
    // 12 bytes of parent header, 12 of this header and 3 of data.
    EXPECT_EQ(f.Tell(), 27);
    ASSERT_TRUE(second.WriteHeader(f));
    ASSERT_TRUE(inner.WriteHeader(f));
    ASSERT_TRUE(inner.CloseChunk(f));
    EXPECT_EQ(f.Tell(), 51);
    ASSERT_TRUE(second.CloseChunk(f));
    // The inner chunk ends where its parents end, so closing those must leave the stream at 51
    // too. A position left behind a length field would shorten the next length.
    EXPECT_EQ(f.Tell(), 51);
    ASSERT_TRUE(parent.CloseChunk(f));
    EXPECT_EQ(f.Tell(), 51);

    // clang-format off
    const Bytes expected = {
        0x50, 0x41, 0x52, 0, 0, 0, 0x02, 0x01, 0x27, 0, 0, 0,  // "PAR" 2.1, 39 bytes
        0x44, 0x41, 0x54, 0x41, 0, 0, 0x02, 0x00, 0x03, 0, 0, 0, 0xAA, 0xBB, 0xCC,
        0x53, 0x55, 0x42, 0, 0, 0, 0x02, 0x01, 0x0C, 0, 0, 0,  // "SUB" 2.1, 12 bytes
        0x44, 0x41, 0x54, 0x41, 0, 0, 0x02, 0x00, 0x00, 0, 0, 0,
    };
    // clang-format on
    EXPECT_EQ(Contents(f), expected);
    // 51 - 12: the first child takes 15 bytes and the second 24, headers included.
    EXPECT_EQ(parent.Length(), 39u);
    EXPECT_EQ(second.HeaderPosition(), 27);
    EXPECT_EQ(second.DataPosition(), 39);

    // A second close is a no-op, even after more data: the length stays what it was.
    const uint8_t more[2] = {1, 2};
    // These bytes move the stream to 53; a close that measured again would store 41.
    ASSERT_EQ(f.WriteBytes(more, 2), 2u);
    EXPECT_TRUE(parent.CloseChunk(f));
    EXPECT_EQ(parent.Length(), 39u);
    // Byte 8 is the low byte of the parent's length field, 0x27 = 39.
    EXPECT_EQ(f.GetBuffer()[8], 0x27);
    EXPECT_EQ(f.Tell(), 53);
}

TEST(MChunkHeader, ReadFailsOnEveryShortHeaderAndKeepsTheRecord) {
    // The length says 5 but no data follows, so the full 12 bytes also show that reading a header
    // does not require its data to be present.
    const Bytes header = RawHeader("PAR", 2, 1, 5);
    for (size_t n = 0; n <= header.size(); ++n) {
        SCOPED_TRACE(testing::Message() << n << " bytes");
        MMemFile f(Bytes(header.begin(), header.begin() + static_cast<ptrdiff_t>(n)));
        MChunkHeader h("KEEP", 3, 4);
        const bool complete = n == header.size();
        EXPECT_EQ(h.ReadHeader(f), complete);
        EXPECT_EQ(h.Id(), complete ? "PAR" : "KEEP");
        EXPECT_EQ(h.Major(), complete ? 2 : 3);
        // -1 is the position of a header that has been neither read nor written.
        EXPECT_EQ(h.HeaderPosition(), complete ? 0 : -1);
    }
}

TEST(MChunkHeader, ReportsShortWritesAndLeavesTheLengthFieldAlone) {
    // A lent 8-byte buffer cannot take a 12-byte header.
    uint8_t small[8] = {};
    MMemFile tooSmall;
    ASSERT_TRUE(tooSmall.Reset(8, small));
    MChunkHeader h("PAR");
    EXPECT_FALSE(h.WriteHeader(tooSmall));
    EXPECT_FALSE(h.Writing());
    EXPECT_EQ(h.HeaderPosition(), -1);

    // Never written: there is no length field to patch, and none of the data is touched.
    MMemFile data20(Bytes(20, 0xEE));
    ASSERT_TRUE(data20.Seek(0, kSeekEnd));
    EXPECT_FALSE(h.CloseChunk(data20));
    EXPECT_EQ(Contents(data20), Bytes(20, 0xEE));

    // The same record serves again: neither the failed write nor the refused close keeps it from
    // writing its header here.
    MMemFile f;
    ASSERT_TRUE(f.Reset(0));

    // The disk fills up before the close: the stream keeps length 0, the record stays open.
    ASSERT_TRUE(h.WriteHeader(f));
    const uint8_t data[4] = {1, 2, 3, 4};
    ASSERT_EQ(f.WriteBytes(data, 4), 4u);
    // From here the stream takes no more bytes, so the close fails at patching the length, after
    // header and data went in.
    f.FailWritesAfter(0);
    EXPECT_FALSE(h.CloseChunk(f));
    EXPECT_FALSE(h.Closed());
    EXPECT_EQ(h.Length(), 0u);
    const Bytes written = Contents(f);
    EXPECT_EQ(Bytes(written.begin() + 8, written.begin() + 12), Bytes(4, 0));
}

TEST(MChunkHeader, MatchComparesIdsExactlyAndMajorsByMode) {
    struct Case {
        std::string_view id;  // the entry's 6 raw id bytes
        uint8_t major, minor;
        bool mode0, mode1, mode2, mode7;
    };
    const Case kCases[] = {
        {"PAR", 2, 0, true, true, true, true},
        {"PAR", 2, 9, true, true, true, true},  // minors are never compared
        {"PAR", 1, 0, true, true, false, false},
        {"PAR", 3, 0, true, false, false, false},
        {"par", 2, 1, false, false, false, false},
        {"PA", 2, 1, false, false, false, false},
        {"PARS", 2, 1, false, false, false, false},
        // Read from a file: the comparison stops at the first 0 byte.
        {std::string_view("PAR\0XY", 6), 2, 1, true, true, true, true},
    };
    const MChunkHeader templ("PAR");  // 2.1
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message()
                     << "entry \"" << c.id << "\" " << int(c.major) << "." << int(c.minor));
        // Entries go through ReadHeader because the constructor ends an id at its first 0 byte,
        // which would drop the "XY" of the last case before the comparison.
        MMemFile f(RawHeader(c.id, c.major, c.minor, 0));
        MChunkHeader entry;
        ASSERT_TRUE(entry.ReadHeader(f));
        EXPECT_EQ(templ.MatchHeader(entry, 0), c.mode0);
        EXPECT_EQ(templ.MatchHeader(entry, 1), c.mode1);
        EXPECT_EQ(templ.MatchHeader(entry, 2), c.mode2);
        EXPECT_EQ(templ.MatchHeader(entry, 7), c.mode7);
        // Same id and same major: what mode 2 asks for, in either direction.
        EXPECT_EQ(templ.SameHeader(entry), c.mode2);
        EXPECT_EQ(entry.SameHeader(templ), c.mode2);
    }
}
