// Documents as sequences of top-level object chunks: framing, identities, references that
// point forwards, unknown chunks, other versions and damaged streams.

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "DocTestUtil.h"
#include "docmodel/MDependency.h"
#include "docmodel/MDynClass.h"
#include "docmodel/MDynClassImpl.h"
#include "docmodel/MDynFraming.h"
#include "foundation/MChunkHeader.h"
#include "foundation/MEndian.h"
#include "foundation/MMemFile.h"

using doctest::DropAll;
using doctest::ReadAll;

namespace {

// A tagged class below MDependency with one field of its own, DATA version 2.3.
class TestNode : public MDynClassImpl<TestNode, MDependency> {
public:
    // The version goes into the header of this class's own DATA chunk, not into that of the object
    // chunk around it.
    static constexpr MDynDescriptor kClass{
        .name = "TestNode", .tag = "TNODE", .major = 2, .minor = 3};

    // Writes only this class's field. The MDependency part goes into the stream as a separate
    // nested chunk, so it must not be repeated here.
    bool WriteData(MFile& f) { return f.WriteU32(value); }
    // Accepts 4 bytes or more, so data from a newer minor version with fields added at the end
    // still reads. The length test comes first and keeps a short chunk from being read past its
    // end.
    bool ReadData(MFile& f, const MChunkHeader& d) { return d.Length() >= 4 && f.ReadU32(&value); }
    uint32_t value = 0;
};
// The reader finds classes by tag in the global registry, so without this a TNODE chunk would
// count as unknown.
struct Register {
    Register() { TestNode::Register(MDynRegistry::Global()); }
} g_register;

MDynPtr<TestNode> NewNode(uint32_t value) {
    MDynPtr<TestNode> n = MDynPtrCast<TestNode>(CreateObject(TestNode::StaticClass()));
    n->value = value;
    return n;
}

// Two nodes, the first depending on the second, written first-to-depend first: the reference
// in the first chunk points forwards.
std::vector<uint8_t> TwoNodeDocument(MUIDWords* first, MUIDWords* second) {
    // Node a stores b as an input and b stores a as a dependent, so both chunks carry one 16-byte
    // entry. Each is 104 bytes long: the 88 of an unlinked node plus 16.
    MDynPtr<TestNode> a = NewNode(11), b = NewNode(22);
    a->AddInput(b.Get());
    MMemFile out;
    out.Reset(0);
    EXPECT_TRUE(WriteObject(*a, out));
    EXPECT_TRUE(WriteObject(*b, out));
    *first = a->Identity();
    *second = b->Identity();
    a->ClearInputs();
    // The bytes are copied out because the file that owns them ends with this function.
    return {out.Bytes().begin(), out.Bytes().end()};
}

}  // namespace

TEST(MDynStream, FramesAnObjectWithItsIdentityBasePartAndData) {
    MDynPtr<TestNode> n = NewNode(0x01020304);
    MMemFile out;
    out.Reset(0);
    ASSERT_TRUE(WriteObject(*n, out));
    // 12 TNODE header + 20 MUID + (12 MDEPD + 12 DATA + 16 payload: counters, n = 0, m = 0)
    // + 12 DATA + 4.
    ASSERT_EQ(out.Length(), 12 + 20 + 40 + 16);
    const uint8_t* p = out.GetBuffer();
    // Six tag bytes, major 2, minor 1, then the little-endian length 76 = 20 + 40 + 16, which
    // leaves out the 12-byte header itself.
    const uint8_t header[] = {'T', 'N', 'O', 'D', 'E', 0, 2, 1, 76, 0, 0, 0};
    EXPECT_EQ(std::memcmp(p, header, 12), 0);
    EXPECT_EQ(std::memcmp(p + 12, "MUID\0\0\2\0\10\0\0\0", 12), 0);
    // The escapes are octal: \34 is 28, the DATA header of 12 plus its payload of 16. The offsets
    // add up in the same way: 12 + 20 = 32, 32 + 12 = 44 and 44 + 28 = 72.
    EXPECT_EQ(std::memcmp(p + 32, "MDEPD\0\2\1\34\0\0\0", 12), 0);
    EXPECT_EQ(std::memcmp(p + 44, "DATA\0\0\2\0\20\0\0\0", 12), 0);
    EXPECT_EQ(std::memcmp(p + 72, "DATA\0\0\2\3\4\0\0\0", 12), 0);
    EXPECT_EQ(p[84], 4);
}

TEST(MDynStream, ForwardReferencesResolveToTheObjectsReadLater) {
    MUIDWords ida, idb;
    const std::vector<uint8_t> doc = TwoNodeDocument(&ida, &idb);
    MUIDTable scope;
    // One scope spans the whole document. Node b first turns up as a reference inside a's chunk,
    // and b's own chunk must then meet the same table to fill that object instead of a second one.
    MUIDTable::Scope reading(scope);
    std::vector<int> codes;
    std::vector<MDynPtr<MDynBase>> objects = ReadAll(doc, &codes);
    EXPECT_EQ(codes, (std::vector<int>{1, 1, -3}));
    ASSERT_EQ(objects.size(), 2u);
    TestNode* a = MDynCast<TestNode>(objects[0].Get());
    TestNode* b = MDynCast<TestNode>(objects[1].Get());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->value, 11u);
    EXPECT_EQ(b->value, 22u);
    EXPECT_EQ(a->GetInput(0), b) << "the reference and the later chunk are one object";
    EXPECT_EQ(b->GetDependent(0), a);
    EXPECT_EQ(a->Identity(), ida);
    DropAll(objects);
}

TEST(MDynStream, SkipsUnknownChunksAndToleratesOtherMinorVersions) {
    MUIDWords ida, idb;
    std::vector<uint8_t> doc = TwoNodeDocument(&ida, &idb);
    // Two length bytes are enough here: 12 + 92 = 104, which is where the second object starts.
    const size_t firstLength = 12 + (doc[8] | doc[9] << 8);
    // An unregistered chunk between the two objects, and the second object's own DATA at
    // minor version 9 with two more bytes than this reader knows.
    const std::vector<uint8_t> unknown = {'N', 'O', 'S', 'U', 'C', 'H', 2, 1, 3, 0, 0, 0, 7, 7, 7};
    doc.insert(doc.begin() + ptrdiff_t(firstLength), unknown.begin(), unknown.end());
    // The second node's own DATA comes last in the document, 12 bytes of header and 4 of value.
    const size_t lastData = doc.size() - 16;
    ASSERT_EQ(std::memcmp(&doc[lastData], "DATA", 4), 0);
    // Byte 7 of a chunk header is the minor version and byte 8 the low byte of the length, which
    // grows from 4 to 6.
    doc[lastData + 7] = 9;
    doc[lastData + 8] = 6;
    doc.insert(doc.end(), {0xEE, 0xEE});
    const size_t secondStart = firstLength + unknown.size();
    // The enclosing object chunk has to grow by the same 2 bytes, from 92 to 94, or its DATA would
    // run past its end.
    StoreLE32(&doc[secondStart + 8], LoadLE32(&doc[secondStart + 8]) + 2);

    MUIDTable scope;
    MUIDTable::Scope reading(scope);
    std::vector<int> codes;
    std::vector<MDynPtr<MDynBase>> objects = ReadAll(doc, &codes);
    EXPECT_EQ(codes, (std::vector<int>{1, -1, 1, -3}));
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(MDynCast<TestNode>(objects[1].Get())->value, 22u);
    DropAll(objects);
}

TEST(MDynStream, ALegacyChunkOfAnotherMajorFailsAndAMissingIdentityFails) {
    // Major 1 object chunk for a class of DATA major 2: read inline, refused.
    const std::vector<uint8_t> legacy = {'T', 'N', 'O', 'D', 'E', 0, 1, 0, 4, 0, 0, 0, 1, 2, 3, 4};
    // Framed, but with no identity chunk anywhere.
    const std::vector<uint8_t> anonymous = {'T', 'N', 'O', 'D', 'E', 0, 2, 1, 16, 0, 0, 0, 'D', 'A',
                                            'T', 'A', 0,   0,   2,   3, 4, 0, 0,  0, 1, 2, 3,   4};
    for (const auto& doc : {legacy, anonymous}) {
        std::vector<int> codes;
        ReadAll(doc, &codes);
        // A refused object does not stop the reader: it reports -4, moves on and then meets the
        // end of the stream.
        EXPECT_EQ(codes, (std::vector<int>{-4, -3}));
    }
}

TEST(MDynStream, DamagedDocumentsFailCleanly) {
    MUIDWords ida, idb;
    const std::vector<uint8_t> doc = TwoNodeDocument(&ida, &idb);
    // Tries every cut, from the empty document to one missing just its last byte. Each gets its
    // own table, so no object from an earlier cut can satisfy a reference.
    for (size_t n = 0; n < doc.size(); ++n) {
        MUIDTable scope;
        MUIDTable::Scope reading(scope);
        std::vector<int> codes;
        std::vector<MDynPtr<MDynBase>> objects =
            ReadAll(std::vector<uint8_t>(doc.begin(), doc.begin() + ptrdiff_t(n)), &codes);
        EXPECT_EQ(codes.back(), kReadObjectEnd) << n;
        DropAll(objects);
    }
    // The fixed seed and the plain modulo make the damage the same on every run, so a failing
    // round can be repeated.
    std::mt19937 rng(20261218);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> damaged = doc;
        for (int k = 0; k < 3; ++k) damaged[rng() % damaged.size()] = uint8_t(rng());
        MUIDTable scope;
        MUIDTable::Scope reading(scope);
        std::vector<int> codes;
        std::vector<MDynPtr<MDynBase>> objects = ReadAll(damaged, &codes);
        // Only the ending is checked, because a changed byte may fall in a value or a counter and
        // leave a readable object.
        EXPECT_EQ(codes.back(), kReadObjectEnd);
        DropAll(objects);
    }
}

TEST(MDynStream, AnUpdateNoticeStoresOnlyItsFraming) {
    MDynPtr<MDynBase> notice = CreateObject("MUpdateInfo");
    ASSERT_TRUE(notice);
    MMemFile out;
    out.Reset(0);
    ASSERT_TRUE(WriteObject(*notice, out));
    // The object's length of 12 is just the header of an empty DATA chunk. There is no MUID chunk,
    // yet reading it back succeeds, whereas a TNODE without one is refused.
    const uint8_t expected[] = {'M', 'U', 'I', 'N', 'F', 'O', 2, 1, 12, 0, 0, 0,
                                'D', 'A', 'T', 'A', 0,   0,   2, 0, 0,  0, 0, 0};
    ASSERT_EQ(out.Length(), int64_t(sizeof expected));
    EXPECT_EQ(std::memcmp(out.GetBuffer(), expected, sizeof expected), 0);
    MMemFile in(out.Bytes());
    MDynPtr<MDynBase> back;
    EXPECT_EQ(ReadObject(&back, in), kReadObjectOk);
    EXPECT_FALSE(CreateObject("MUpdateBase")) << "abstract";
}
