/*
 * Pins down the in-memory stream: how its buffer grows, where seeks land, what short transfers
 * return and who owns the bytes. A stream starts either with Reset, which prepares it for writing
 * into its own or a lent buffer, or with a constructor that copies given bytes for reading. Reopen
 * turns a written stream into a readable one. FailWritesAfter limits how many bytes later writes
 * can store, so the tests can cut a transfer at an exact byte.
 */
#include "foundation/MMemFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// Byte i is i * 7 + 1 modulo 256. As 7 is odd the pattern repeats only every 256 bytes, so data
// shifted by less than that does not compare equal.
std::vector<uint8_t> Iota(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 1);
    return v;
}

// Counts reads, to see where CopyStream stops.
class CountingMemFile : public MMemFile {
public:
    using MMemFile::MMemFile;
    // Counts empty and short reads too, then leaves the transfer to the base class.
    size_t ReadItems(void* buffer, size_t count, size_t size) override {
        ++reads;
        return MMemFile::ReadItems(buffer, count, size);
    }
    int reads = 0;
};

}  // namespace

TEST(MMemFile, GrowsByHalfOrToWhatTheWriteNeeds) {
    MMemFile f;
    ASSERT_TRUE(f.Reset(4));
    const std::vector<uint8_t> data = Iota(11);

    // 4 + 4/2 = 6 would not hold 10 bytes, so the need wins.
    EXPECT_EQ(f.WriteBytes(data.data(), 10), 10u);
    EXPECT_EQ(f.Capacity(), 10);
    // A need of 11 reaches the capacity: half again.
    EXPECT_EQ(f.WriteBytes(data.data() + 10, 1), 1u);
    EXPECT_EQ(f.Capacity(), 15);

    // The length is what was written, not the 15 bytes of capacity.
    EXPECT_EQ(f.Length(), 11);
    EXPECT_EQ(std::vector<uint8_t>(f.Bytes().begin(), f.Bytes().end()), data);

    // Filling the buffer exactly already counts as needing more.
    ASSERT_TRUE(f.Reset(4));
    EXPECT_EQ(f.WriteBytes(data.data(), 4), 4u);
    // 4 + 4/2 = 6, although the four bytes would have fitted.
    EXPECT_EQ(f.Capacity(), 6);
}

// A target from 0 up to and including the length is accepted. Anything else returns false and
// leaves both the position and the error untouched. An offset from the end is added to the length:
// 100 - 10 = 90 is fine, 100 + 5 is not. The largest int64_t added to 50 would overflow, so it
// must be refused without relying on that sum. Origin 3 returns true and moves nothing.
TEST(MMemFile, SeekFollowsTheOriginRules) {
    struct Case {
        int64_t offset;
        int origin;
        bool ok;
        int64_t position;  // afterwards; the start is 50 in a stream of length 100
    };
    const Case kCases[] = {
        {-10, kSeekEnd, true, 90},
        {0, kSeekEnd, true, 100},
        {-100, kSeekEnd, true, 0},
        {5, kSeekEnd, false, 50},
        {-101, kSeekEnd, false, 50},
        {100, kSeekSet, true, 100},
        {101, kSeekSet, false, 50},
        {-1, kSeekSet, false, 50},
        {50, kSeekCur, true, 100},
        {-50, kSeekCur, true, 0},
        {51, kSeekCur, false, 50},
        {-51, kSeekCur, false, 50},
        {std::numeric_limits<int64_t>::max(), kSeekCur, false, 50},
        {7, 3, true, 50},
    };
    const std::vector<uint8_t> data(100);
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "Seek(" << c.offset << ", " << c.origin << ")");
        MMemFile f(data);
        ASSERT_TRUE(f.Seek(50, kSeekSet));
        EXPECT_EQ(f.Seek(c.offset, c.origin), c.ok);
        EXPECT_EQ(f.Tell(), c.position);
        EXPECT_EQ(f.GetError(), kFileErrNone);
    }
}

TEST(MMemFile, LentBufferIsValidDataAndClipsWrites) {
    std::array<uint8_t, 8> lent = {9, 9, 9, 9, 9, 9, 9, 9};
    MMemFile f;
    // A lent array counts as filled at once, so the length is 8 before anything is written.
    ASSERT_TRUE(f.Reset(static_cast<int64_t>(lent.size()), lent.data()));
    EXPECT_EQ(f.Length(), 8);
    EXPECT_EQ(f.Mode(), kModeWrite);

    const std::vector<uint8_t> data = Iota(12);
    // A lent buffer cannot grow: 8 of the 12 bytes are stored, the count says so, and a further
    // write takes nothing.
    EXPECT_EQ(f.WriteBytes(data.data(), data.size()), 8u);
    EXPECT_EQ(f.Tell(), 8);
    EXPECT_EQ(f.Capacity(), 8);
    EXPECT_TRUE(std::equal(lent.begin(), lent.end(), data.begin()));
    EXPECT_EQ(f.WriteBytes(data.data(), 1), 0u);
    // Leaving scope must not free the caller's array (the sanitizer build would see it).
}

TEST(MMemFile, ReadCopiesAPartialLastItemButDoesNotCountIt) {
    const std::vector<uint8_t> data = Iota(20);
    MMemFile f(data);
    ASSERT_TRUE(f.Seek(10, kSeekSet));
    std::array<uint8_t, 12> out{};
    // Ten bytes remain, which is two items of four and half of a third. All ten are copied and the
    // position reaches 20, but the result is 2, so the caller cannot learn of the extra two bytes
    // from the count.
    EXPECT_EQ(f.ReadItems(out.data(), 3, 4), 2u);
    EXPECT_EQ(f.Tell(), 20);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 10, data.begin() + 10));
    EXPECT_EQ(f.ReadItems(out.data(), 1, 1), 0u);
    EXPECT_EQ(f.GetError(), kFileErrNone);
}

TEST(MMemFile, HugeItemCountsNeitherOverflowNorAllocate) {
    const std::vector<uint8_t> data = Iota(16);
    MMemFile f(data);
    std::array<uint8_t, 16> out{};
    // With a 64-bit size_t this is 2^63, and twice that is exactly 2^64, which wraps to 0.
    const size_t huge = std::numeric_limits<size_t>::max() / 2 + 1;
    // The product wraps to 0 in size_t arithmetic; the read must still take what is left.
    EXPECT_EQ(f.ReadItems(out.data(), huge, 2), 8u);
    EXPECT_EQ(f.Tell(), 16);

    MMemFile w;
    ASSERT_TRUE(w.Reset(4));
    // A write this large is refused as a whole, before any byte, position or capacity changes.
    EXPECT_EQ(w.WriteItems(data.data(), huge, 2), 0u);
    EXPECT_EQ(w.Tell(), 0);
    EXPECT_EQ(w.Capacity(), 4);
}

TEST(MMemFile, CopyStreamStopsAfterTheFirstShortRead) {
    // Sizes on both sides of the 65,536-byte block: 65535 takes one short read, 65536 a full one
    // and an empty one, 65537 a full one and a single byte, and the last size three full ones and
    // five bytes.
    const size_t kSizes[] = {0, 1, 65535, 65536, 65537, 3 * 65536 + 5};
    for (size_t size : kSizes) {
        SCOPED_TRACE(testing::Message() << size << " bytes");
        const std::vector<uint8_t> data = Iota(size);
        CountingMemFile source(data);
        MMemFile target;
        ASSERT_TRUE(target.Reset(16));
        EXPECT_TRUE(target.CopyStream(source));
        // One read per full block and a final short one (0 bytes for an exact multiple).
        EXPECT_EQ(source.reads, static_cast<int>(size / 65536 + 1));
        EXPECT_EQ(std::vector<uint8_t>(target.Bytes().begin(), target.Bytes().end()), data);
    }
}

TEST(MMemFile, CopyStreamFailsWhenTheTargetFallsShort) {
    const std::vector<uint8_t> data = Iota(70000);
    MMemFile source(data);
    MMemFile target;
    ASSERT_TRUE(target.Reset(16));
    // The first block fits whole; of the 4,464 bytes in the second only 100 do. They stay in the
    // target although the copy fails.
    target.FailWritesAfter(65536 + 100);
    EXPECT_FALSE(target.CopyStream(source));
    EXPECT_EQ(target.Length(), 65536 + 100);
}

TEST(MMemFile, FailWritesAfterActsLikeAFullDisk) {
    const std::vector<uint8_t> data = Iota(16);
    MMemFile f;
    ASSERT_TRUE(f.Reset(4));
    f.FailWritesAfter(9);
    EXPECT_EQ(f.WriteBytes(data.data(), 4), 4u);
    // Five bytes of room left: one whole item of four, and one byte that does not count.
    EXPECT_EQ(f.WriteItems(data.data() + 4, 2, 4), 1u);
    EXPECT_EQ(f.Tell(), 9);
    EXPECT_FALSE(f.WriteU8(1));
    EXPECT_EQ(f.Length(), 9);

    // -1 lifts the limit, so four more bytes follow the nine already there.
    f.FailWritesAfter(-1);
    EXPECT_TRUE(f.WriteU32(0xAABBCCDDu));
    EXPECT_EQ(f.Length(), 13);
}

TEST(MMemFile, ReopenTurnsAWrittenStreamAroundForReading) {
    MMemFile f;
    ASSERT_TRUE(f.Reset(2));
    EXPECT_TRUE(f.IsWritable());
    EXPECT_FALSE(f.IsReadable());
    ASSERT_TRUE(f.WriteU32(0x01020304u));
    ASSERT_TRUE(f.Reopen(kModeRead));
    EXPECT_TRUE(f.IsReadable());
    uint32_t v = 0;
    ASSERT_TRUE(f.ReadU32(&v));
    EXPECT_EQ(v, 0x01020304u);
    // Reading ends at the four bytes written, whatever the capacity has grown to.
    EXPECT_FALSE(f.ReadU32(&v));
}

TEST(MMemFile, ConstructedStreamReadsItsOwnCopy) {
    std::vector<uint8_t> data = Iota(6);
    MMemFile f(data);
    const std::vector<uint8_t> expected = data;
    // Changes the source after construction: a stream that merely referred to it would now read
    // zeros.
    data.assign(6, 0);
    EXPECT_TRUE(f.IsReadable());
    EXPECT_EQ(f.Length(), 6);
    std::array<uint8_t, 6> out{};
    EXPECT_EQ(f.ReadBytes(out.data(), out.size()), 6u);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), expected.begin()));

    // An empty span still gives an open stream; it simply has nothing to read.
    MMemFile empty(std::span<const uint8_t>{});
    EXPECT_TRUE(empty.IsOpen());
    EXPECT_EQ(empty.Length(), 0);
    EXPECT_EQ(empty.ReadBytes(out.data(), 1), 0u);
}
