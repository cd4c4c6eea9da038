/*
 * Runs MFile against real files on disk and, through MMemFile, against memory. The file tests
 * build paths in a scratch folder, open them with OpenPath and check position, mode, bytes and the
 * recorded error. The typed-value helpers share one writer, one reader and one byte list, so disk
 * and memory have to agree on the format. The byte-order tests write, reopen for reading and
 * compare the values that come back. A file's contents are checked only after Close, since
 * buffered bytes need not have reached the disk before that.
 */
#include "foundation/MFile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/MFileName.h"
#include "foundation/MMemFile.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestFiles.h"

namespace {

namespace fs = std::filesystem;

class MFileTest : public testing::Test {
protected:
    std::string PathOf(const std::string& leaf) const { return m_temp.PathOf(leaf); }

    void WriteFile(const std::string& leaf, const std::string& bytes) const {
        testsupport::WriteFile(PathOf(leaf), bytes);
    }
    std::string ReadFile(const std::string& leaf) const {
        return testsupport::ReadText(PathOf(leaf));
    }

    testsupport::TempFolder m_temp{"mfile"};
    // Initialized from m_temp, so it has to stay declared after it: members are constructed in
    // declaration order.
    fs::path m_dir = m_temp.Path();
};

// The mode is passed on unchecked, so a test can also hand in a value that Open must refuse.
bool OpenPath(MFile& f, const std::string& path, uint16_t mode) {
    MFileName name(path);
    return f.Open(name, mode);
}

// Writes one value of every typed helper; the bytes are fixed little-endian.
void WriteTypedValues(MFile& f) {
    ASSERT_TRUE(f.WriteU8(0xA5));
    ASSERT_TRUE(f.WriteU16(0x1234));
    ASSERT_TRUE(f.WriteU32(0x89ABCDEFu));
    ASSERT_TRUE(f.WriteI32(-2));
    ASSERT_TRUE(f.WriteF32(1.5f));
}

// 15 bytes in the order of the writes, with no padding between values. A change here needs the
// same change in WriteTypedValues and ExpectTypedValues.
const std::vector<uint8_t> kTypedBytes = {
    0xA5,                    // u8
    0x34, 0x12,              // u16 0x1234
    0xEF, 0xCD, 0xAB, 0x89,  // u32 0x89ABCDEF
    0xFE, 0xFF, 0xFF, 0xFF,  // i32 -2
    0x00, 0x00, 0xC0, 0x3F,  // f32 1.5
};

// Expects the stream to stand at the first value. A failed ASSERT returns from this helper only;
// the calling test carries on.
void ExpectTypedValues(MFile& f) {
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    int32_t i32 = 0;
    float f32 = 0;
    ASSERT_TRUE(f.ReadU8(&u8));
    ASSERT_TRUE(f.ReadU16(&u16));
    ASSERT_TRUE(f.ReadU32(&u32));
    ASSERT_TRUE(f.ReadI32(&i32));
    ASSERT_TRUE(f.ReadF32(&f32));
    EXPECT_EQ(u8, 0xA5);
    EXPECT_EQ(u16, 0x1234);
    EXPECT_EQ(u32, 0x89ABCDEFu);
    EXPECT_EQ(i32, -2);
    EXPECT_EQ(f32, 1.5f);
    // All 15 bytes are used up, so one more read must fail; a writer that emitted too much would
    // be caught here.
    EXPECT_FALSE(f.ReadU8(&u8));
}

}  // namespace

TEST_F(MFileTest, OpeningAnEmptyPathFailsWithTheErrorCleared) {
    MFile f;
    // Leaves an error behind first, so that kFileErrNone below shows the empty path cleared it.
    EXPECT_FALSE(OpenPath(f, PathOf("missing"), kModeRead));
    EXPECT_EQ(f.GetError(), kFileErrNotFound);
    MFileName empty;
    EXPECT_FALSE(f.Open(empty, kModeRead));
    EXPECT_EQ(f.GetError(), kFileErrNone);
    EXPECT_FALSE(f.IsOpen());
}

TEST_F(MFileTest, OpenRecordsTheCauseOfAFailure) {
    MFile f;
    EXPECT_FALSE(OpenPath(f, PathOf("missing"), kModeRead));
    EXPECT_EQ(f.GetError(), kFileErrNotFound);
    // Write mode creates a file but not its parent folders, so the cause is still a missing path.
    EXPECT_FALSE(OpenPath(f, PathOf("no/such/folder"), kModeWrite));
    EXPECT_EQ(f.GetError(), kFileErrNotFound);
    // There is no file x either, yet the result is kFileErrOther and not kFileErrNotFound: the bad
    // mode decides, not the path.
    EXPECT_FALSE(OpenPath(f, PathOf("x"), 5));
    EXPECT_EQ(f.GetError(), kFileErrOther);
    fs::create_directory(PathOf("folder"));
    // On Linux a read-only open of a folder succeeds at system level, so that success alone does
    // not prove there is a stream to read.
    EXPECT_FALSE(OpenPath(f, PathOf("folder"), kModeRead)) << "a folder is not a stream";
    EXPECT_EQ(f.GetError(), kFileErrOther);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.Mode(), kModeNone);

    if (::geteuid() != 0) {  // root opens anything
        WriteFile("locked", "x");
        fs::permissions(PathOf("locked"), fs::perms::none);
        EXPECT_FALSE(OpenPath(f, PathOf("locked"), kModeRead));
        EXPECT_EQ(f.GetError(), kFileErrAccess);
    }
}

TEST_F(MFileTest, ReadWriteModeKeepsAnExistingFileAndCreatesAMissingOne) {
    WriteFile("old", "keep");
    MFile f;
    ASSERT_TRUE(OpenPath(f, PathOf("old"), kModeReadWrite));
    EXPECT_EQ(f.Length(), 4);
    f.Close();
    EXPECT_EQ(ReadFile("old"), "keep");

    ASSERT_TRUE(OpenPath(f, PathOf("new"), kModeReadWrite));
    EXPECT_TRUE(f.IsReadable());
    EXPECT_TRUE(f.IsWritable());
    // 0x4241 is stored low byte first, as 0x41 0x42, which are the letters A and B.
    ASSERT_TRUE(f.WriteU16(0x4241));
    f.Close();
    EXPECT_EQ(ReadFile("new"), "AB");
}

TEST_F(MFileTest, ReopenWithTheSameModeKeepsThePosition) {
    WriteFile("data", "0123456789");
    MFile f;
    ASSERT_TRUE(OpenPath(f, PathOf("data"), kModeReadWrite));
    ASSERT_TRUE(f.Seek(3, kSeekSet));
    // Position 3 tells the two outcomes apart: a fresh open would put it back to 0.
    EXPECT_TRUE(f.Reopen(kModeReadWrite));
    EXPECT_EQ(f.Tell(), 3);

    // Another mode opens the stored path afresh.
    EXPECT_TRUE(f.Reopen(kModeRead));
    EXPECT_EQ(f.Tell(), 0);
    EXPECT_EQ(f.FileName(), PathOf("data"));
    EXPECT_TRUE(f.IsReadable());
    EXPECT_FALSE(f.IsWritable());

    // Close also forgets the path, which leaves the following Reopen nothing to open.
    f.Close();
    EXPECT_TRUE(f.FileName().empty());
    EXPECT_FALSE(f.Reopen(kModeReadWrite));
}

TEST_F(MFileTest, LengthLeavesThePositionWhereItWas) {
    WriteFile("data", "0123456789");
    MFile f;
    ASSERT_TRUE(OpenPath(f, PathOf("data"), kModeRead));
    ASSERT_TRUE(f.Seek(4, kSeekSet));
    // A length found by moving to the end would leave the position at 10 unless it were put back
    // to 4.
    EXPECT_EQ(f.Length(), 10);
    EXPECT_EQ(f.Tell(), 4);
    EXPECT_TRUE(f.Seek(-1, kSeekEnd));
    EXPECT_EQ(f.Tell(), 9);
}

TEST_F(MFileTest, ModesAppendAndTruncateAsTheyShould) {
    WriteFile("data", "abc");
    MFile f;
    ASSERT_TRUE(OpenPath(f, PathOf("data"), kModeAppend));
    ASSERT_TRUE(f.WriteU8('d'));
    f.Close();
    EXPECT_EQ(ReadFile("data"), "abcd");

    // The text flag is kept in the mode but leaves the access alone: the stream is write-only and
    // the four old bytes are dropped.
    ASSERT_TRUE(OpenPath(f, PathOf("data"), kModeWrite | kModeTextFlag));
    EXPECT_EQ(f.Mode(), kModeWrite | kModeTextFlag);
    EXPECT_TRUE(f.IsWritable());
    EXPECT_FALSE(f.IsReadable());
    ASSERT_TRUE(f.WriteU8('z'));
    f.Close();
    EXPECT_EQ(ReadFile("data"), "z");
}

TEST_F(MFileTest, KeepsTheFirstFailureUntilCleared) {
    MFile f;
    ASSERT_TRUE(OpenPath(f, PathOf("out"), kModeWrite));
    uint8_t byte = 0;
    EXPECT_EQ(f.ReadBytes(&byte, 1), 0u);  // a write-only stream
    EXPECT_EQ(f.GetError(), kFileErrBadHandle);
    // This seek fails for a reason of its own, but the earlier kFileErrBadHandle must not be
    // overwritten.
    EXPECT_FALSE(f.Seek(-5, kSeekSet));
    EXPECT_EQ(f.GetError(), kFileErrBadHandle);

    f.ClearError();
    // The same seek again, now with no error pending, so its own cause is recorded.
    EXPECT_FALSE(f.Seek(-5, kSeekSet));
    EXPECT_EQ(f.GetError(), kFileErrOther);
}

TEST_F(MFileTest, AFlushThatCannotWriteIsAFailure) {
    // Under a size limit the buffered write still succeeds; only the flush meets the limit.
    MFile f;
    ASSERT_TRUE(OpenPath(f, PathOf("out"), kModeWrite));
    const std::string bytes(100, 'x');
    EXPECT_EQ(f.WriteBytes(bytes.data(), bytes.size()), bytes.size());
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails with an error instead.
    void (*handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limit = saved;
    // Only the soft limit drops. The hard limit stays, so the old soft limit can be set again
    // without privileges.
    limit.rlim_cur = 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // The flush is the only output made under the limit. The limit and the handler are put back
    // before the check, so a failure message is not cut off by them.
    f.Flush();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, handler);
    EXPECT_NE(f.GetError(), kFileErrNone);
}

TEST_F(MFileTest, ReadingToTheEndIsNotAnError) {
    WriteFile("data", "abc");
    MFile f;
    ASSERT_TRUE(OpenPath(f, PathOf("data"), kModeRead));
    std::array<uint8_t, 8> out{};
    // Eight bytes are asked for and three exist: the short count is the only sign of the end.
    EXPECT_EQ(f.ReadBytes(out.data(), out.size()), 3u);
    EXPECT_EQ(f.GetError(), kFileErrNone);
}

TEST_F(MFileTest, TypedValuesAreLittleEndianInFilesAndMemory) {
    MFile f;
    ASSERT_TRUE(OpenPath(f, PathOf("typed"), kModeReadWrite));
    WriteTypedValues(f);
    ASSERT_TRUE(f.Seek(0, kSeekSet));
    ExpectTypedValues(f);
    f.Close();
    const std::string onDisk = ReadFile("typed");
    EXPECT_EQ(std::vector<uint8_t>(onDisk.begin(), onDisk.end()), kTypedBytes);

    MMemFile m;
    // With room for one byte the buffer has to grow while the 15 bytes are written.
    ASSERT_TRUE(m.Reset(1));
    WriteTypedValues(m);
    EXPECT_EQ(std::vector<uint8_t>(m.Bytes().begin(), m.Bytes().end()), kTypedBytes);
    // Changing the mode also returns the stream to its start, so no Seek is needed.
    ASSERT_TRUE(m.Reopen(kModeRead));
    ExpectTypedValues(m);
}

// The first byte is the lowest: width 3 gives 0x81 + (0x82 << 8) + (0x83 << 16) = 0x838281. The
// top bit of each byte is set, so sign extension would turn width 1 into 0xFFFFFF81. Widths 0 and
// 5 consume nothing and store 0.
TEST(MFile, ReadSizedIntZeroExtendsLittleEndian) {
    const std::vector<uint8_t> bytes = {0x81, 0x82, 0x83, 0x84, 0x85};
    struct Case {
        int width;
        size_t read;
        uint32_t value;
    };
    const Case kCases[] = {
        {1, 1, 0x81}, {2, 2, 0x8281}, {3, 3, 0x838281}, {4, 4, 0x84838281}, {0, 0, 0}, {5, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width);
        MMemFile f(bytes);
        // Nonzero in all four bytes, so any byte the call fails to clear shows up in the
        // comparison.
        uint32_t v = 0xDEADBEEF;
        EXPECT_EQ(f.ReadSizedInt(&v, c.width), c.read);
        EXPECT_EQ(v, c.value);
    }
    // Past the end: what was there, zero-extended.
    MMemFile f(bytes);
    ASSERT_TRUE(f.Seek(3, kSeekSet));
    uint32_t v = 0;
    // From position 3 only 0x84 and 0x85 are left, so the call returns 2 and the upper half stays
    // zero.
    EXPECT_EQ(f.ReadSizedInt(&v, 4), 2u);
    EXPECT_EQ(v, 0x8584u);
}

// The orders are compared bit by bit. Against 7, order 6 differs in bit 0, so 44 33 22 11 becomes
// 33 44 11 22; order 5 differs in bit 1 and gives 22 11 44 33. A 16-bit value has no halves to
// exchange, so only bit 0 affects it.
TEST(MFile, SwapsOnlyWhereTheByteOrdersDiffer) {
    struct Case {
        uint8_t stream;  // the machine order stays 7
        std::array<uint8_t, 2> u16;
        std::array<uint8_t, 4> u32;
    };
    const Case kCases[] = {
        {7, {0x34, 0x12}, {0x44, 0x33, 0x22, 0x11}},
        {6, {0x12, 0x34}, {0x33, 0x44, 0x11, 0x22}},  // bit 0: bytes within each half
        {5, {0x34, 0x12}, {0x22, 0x11, 0x44, 0x33}},  // bit 1: the halves exchanged
        {4, {0x12, 0x34}, {0x11, 0x22, 0x33, 0x44}},  // both: big-endian
        {3, {0x34, 0x12}, {0x44, 0x33, 0x22, 0x11}},  // bit 2 means nothing
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "stream order " << int{c.stream});
        MMemFile f;
        ASSERT_TRUE(f.Reset(8));
        f.SetByteOrder(7, c.stream);
        ASSERT_TRUE(f.WriteU16(0x1234));
        ASSERT_TRUE(f.WriteU32(0x11223344u));
        std::vector<uint8_t> expected(c.u16.begin(), c.u16.end());
        expected.insert(expected.end(), c.u32.begin(), c.u32.end());
        EXPECT_EQ(std::vector<uint8_t>(f.Bytes().begin(), f.Bytes().end()), expected);

        // The byte order survives Reopen, and each swap is its own inverse, so reading restores
        // the values written.
        ASSERT_TRUE(f.Reopen(kModeRead));
        uint16_t u16 = 0;
        uint32_t u32 = 0;
        ASSERT_TRUE(f.ReadU16(&u16));
        ASSERT_TRUE(f.ReadU32(&u32));
        EXPECT_EQ(u16, 0x1234);
        EXPECT_EQ(u32, 0x11223344u);
    }
}

TEST(MFile, SwappedArraysRoundTripAndLeaveTheCallersDataAlone) {
    // Longer than one internal swap chunk, so the chunk seams are crossed.
    std::vector<uint32_t> values(3000);
    // The first value is 0x00010203, four different bytes, and later ones change with the index,
    // so a missing swap or a shifted element is noticed.
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<uint32_t>(i * 0x01010101u + 0x00010203u);
    std::vector<uint16_t> halves(3000);
    for (size_t i = 0; i < halves.size(); ++i) halves[i] = static_cast<uint16_t>(i * 0x0101u + 1);
    // Compared after the writes: the swap has to happen in a separate buffer, not in the caller's
    // arrays.
    const std::vector<uint32_t> originalValues = values;
    const std::vector<uint16_t> originalHalves = halves;

    MMemFile f;
    ASSERT_TRUE(f.Reset(16));
    f.SetByteOrder(7, 4);
    EXPECT_EQ(f.WriteU32s(values.data(), values.size()), values.size());
    EXPECT_EQ(f.WriteU16s(halves.data(), halves.size()), halves.size());
    EXPECT_EQ(values, originalValues);
    EXPECT_EQ(halves, originalHalves);
    // Orders 7 and 4 differ in both bits, so the high byte of 0x00010203 comes first; unswapped it
    // would be 0x03.
    EXPECT_EQ(f.Bytes()[0], static_cast<uint8_t>(values[0] >> 24));

    ASSERT_TRUE(f.Reopen(kModeRead));
    std::vector<uint32_t> readValues(values.size());
    std::vector<uint16_t> readHalves(halves.size());
    EXPECT_EQ(f.ReadU32s(readValues.data(), readValues.size()), values.size());
    EXPECT_EQ(f.ReadU16s(readHalves.data(), readHalves.size()), halves.size());
    EXPECT_EQ(readValues, values);
    EXPECT_EQ(readHalves, halves);
}

TEST(MFile, SwappedWriteReportsAShortTransfer) {
    std::vector<uint32_t> values(2000, 0x01020304u);
    MMemFile f;
    ASSERT_TRUE(f.Reset(16));
    f.SetByteOrder(7, 6);
    // Room for 1500 whole values and two bytes of the next. That partial value must not be
    // counted.
    f.FailWritesAfter(4 * 1500 + 2);
    EXPECT_EQ(f.WriteU32s(values.data(), values.size()), 1500u);
}
