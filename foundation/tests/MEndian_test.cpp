/*
 * Checks the little-endian load, store and append helpers against byte sequences written out by
 * hand, so that a load and a store sharing the same mistake cannot hide it. The integer cases run
 * from one table through two width-dispatching wrappers, at an odd offset and between guard bytes.
 * Floating-point values are compared with their exact bit patterns, and the append helpers are run
 * on both a byte vector and a string.
 */
#include "foundation/MEndian.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Each value beside its bytes as the formats hold them, low byte first. The high bit of the
// top byte is set in the wide cases, where a sign or an int promotion would show.
struct IntCase {
    const char* why;
    uint64_t value;
    int width;
    Bytes bytes;
};
const IntCase kIntCases[] = {
    {"16-bit, low byte first", 0x1234, 2, {0x34, 0x12}},
    {"16-bit, top bit set", 0x8001, 2, {0x01, 0x80}},
    {"32-bit, low byte first", 0x12345678, 4, {0x78, 0x56, 0x34, 0x12}},
    {"32-bit, top byte set", 0xFF000080, 4, {0x80, 0x00, 0x00, 0xFF}},
    {"64-bit, halves in order", 0x0102030405060708, 8, {8, 7, 6, 5, 4, 3, 2, 1}},
    {"64-bit, top bit set", 0x80000000000000FF, 8, {0xFF, 0, 0, 0, 0, 0, 0, 0x80}},
};

// Widens each result to 64 bits so one comparison serves the whole table; a sign-extended 0x8001
// would show up as extra high bits. Any width other than 2 or 4 reads eight bytes.
uint64_t Load(const uint8_t* p, int width) {
    if (width == 2) return LoadLE16(p);
    if (width == 4) return LoadLE32(p);
    return LoadLE64(p);
}

void Store(uint8_t* p, int width, uint64_t v) {
    if (width == 2) return StoreLE16(p, uint16_t(v));
    if (width == 4) return StoreLE32(p, uint32_t(v));
    StoreLE64(p, v);
}

}  // namespace

TEST(MEndian, IntegersLoadAndStoreLowByteFirstAtAnyAddress) {
    for (const IntCase& c : kIntCases) {
        SCOPED_TRACE(c.why);
        // One byte in, so no value sits on its natural alignment.
        Bytes at(c.bytes.size() + 1, 0xEE);
        std::copy(c.bytes.begin(), c.bytes.end(), at.begin() + 1);
        EXPECT_EQ(Load(at.data() + 1, c.width), c.value);

        // One guard byte on each side of the value: a store that strays by one byte changes an
        // 0xEE.
        Bytes out(c.bytes.size() + 2, 0xEE);
        Store(out.data() + 1, c.width, c.value);
        EXPECT_EQ(Bytes(out.begin() + 1, out.end() - 1), c.bytes);
        EXPECT_EQ(out.front(), 0xEE) << "a store writes before its address";
        EXPECT_EQ(out.back(), 0xEE) << "a store writes past its width";
    }
}

TEST(MEndian, FloatsAreTheirIeeeBitsLowByteFirst) {
    const Bytes one = {0x00, 0x00, 0x80, 0x3F};
    // -2.5 is -1.25 * 2^1, which gives the bits 0xC0200000.
    const Bytes minusTwoAndAHalf = {0x00, 0x00, 0x20, 0xC0};
    const Bytes doubleOneThird = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0xD5, 0x3F};
    EXPECT_EQ(LoadLEFloat(one.data()), 1.0f);
    EXPECT_EQ(LoadLEFloat(minusTwoAndAHalf.data()), -2.5f);
    EXPECT_EQ(LoadLEDouble(doubleOneThird.data()), 1.0 / 3.0);

    Bytes f(4), d(8);
    StoreLEFloat(f.data(), -2.5f);
    StoreLEDouble(d.data(), 1.0 / 3.0);
    EXPECT_EQ(f, minusTwoAndAHalf);
    EXPECT_EQ(d, doubleOneThird);
}

TEST(MEndian, AppendGrowsAnyByteContainer) {
    Bytes bytes = {0xAA};
    AppendLE16(bytes, 0x0102);
    AppendLE32(bytes, 0x03040506);
    AppendLE64(bytes, 0x0708090A0B0C0D0E);
    AppendLEFloat(bytes, 1.0f);
    EXPECT_EQ(bytes, (Bytes{0xAA, 2, 1, 6, 5, 4, 3, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 9, 8, 7, 0x00,
                            0x00, 0x80, 0x3F}));

    std::string text = "n=";
    // The low byte 0x44, 'D', goes first, after the text already there.
    AppendLE32(text, 0x41424344);
    EXPECT_EQ(text, "n=DCBA");
}
