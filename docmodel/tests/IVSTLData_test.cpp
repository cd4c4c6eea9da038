/*
 * Takes a mesh object from an imported binary STL file through writing, reading, unloading and
 * reloading, and checks its stored bytes on the way. The helpers write STL files of known facets;
 * ImportSTL loads them into a part and WriteObject puts the part into a memory stream. The tests
 * then compare that stream at fixed offsets, read it back, or cut and alter it first. Where a
 * written part is read while the first one is still alive, the read runs under a MUIDTable of its
 * own. Two further tests cover the planned position of the coded stream and an older indexed form.
 */
#include "docmodel/IVSTLData.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "docmodel/IVDependency.h"
#include "docmodel/IVParSTLData.h"
#include "docmodel/MDynClass.h"
#include "foundation/MCountingFile.h"
#include "foundation/MEndian.h"
#include "foundation/MMemFile.h"
#include "testsupport/TestFiles.h"
#include "testsupport/TestStl.h"

namespace {

// The tests share this directory but use different file names, so tests running at the same time
// do not overwrite each other's files.
const std::string kDir = TRIVAULT_BINARY_DIR;

// A binary STL of `triangles` distinct facets (plus `extra` trailing bytes).
std::string WriteBinaryStl(const std::string& name, int triangles, size_t extra = 0) {
    // Facet i starts at x = i and is one wide, so 40 facets span x from 0 to 40, y from 0 to 2 and
    // z from 0 to 0.5. No two are equal, which makes a lost or repeated facet show in the data.
    std::vector<testsupport::StlFacet> facets;
    for (int i = 0; i < triangles; ++i) {
        const float x = float(i);
        facets.push_back({{0, 0, 1}, {{x, 0, 0}, {x + 1, 0, 0}, {x, 2, 0.5f}}});
    }
    const std::string path = kDir + "/" + name;
    EXPECT_TRUE(testsupport::WriteFile(
        path, testsupport::BinaryStl(facets, {.headerFill = ' ', .trailing = extra})));
    return path;
}

MDynPtr<IVSTLData> NewPart() { return MDynPtr<IVSTLData>::Make(); }

// The length comes after six id bytes and two version bytes, and does not count the 12-byte header
// itself.
uint32_t LengthAt(const uint8_t* p) { return LoadLE32(p + 8); }

}  // namespace

TEST(IVSTLData, ImportsWholeRecordFilesAndRefusesOthers) {
    struct Case {
        int triangles;
        size_t extra;
        bool ok;
    };
    // The last case is 84 + 50 + 1 = 135 bytes long, one more than a whole number of records
    // allows.
    for (const Case c : {Case{1, 0, true}, Case{2, 0, true}, Case{1, 1, false}}) {
        const std::string path = WriteBinaryStl("import_case.stl", c.triangles, c.extra);
        MDynPtr<IVSTLData> part = NewPart();
        EXPECT_EQ(part->ImportSTL(path), c.ok) << c.triangles << "+" << c.extra;
        // The name comes from the file name without its extension, and is set even when the import
        // is refused.
        EXPECT_EQ(part->Name().View(), "import_case");
        if (c.ok) {
            EXPECT_EQ(part->TriangleCount(), c.triangles);
            // A binary STL file has an 80-byte header, a 4-byte count and 50 bytes per triangle,
            // so one triangle gives 134 and two give 184.
            EXPECT_EQ(part->BinarySize(), 84 + 50 * c.triangles);
            EXPECT_EQ(part->PackedSize(), -1) << "until first written";
            EXPECT_EQ(part->SourceKind(), kSourceBinaryStl);
        } else {
            EXPECT_EQ(part->LastStatus().code(), StatusCode::Unsupported);
        }
        std::remove(path.c_str());
    }
    MDynPtr<IVSTLData> missing = NewPart();
    EXPECT_FALSE(missing->ImportSTL(kDir + "/no/such.stl"));
}

TEST(IVSTLData, StoresAsTheWorkedExampleAndReadsBack) {
    MDynPtr<IVSTLData> part = NewPart();
    part->SetName("gear");
    MDynPtr<IVDependency> section = MDynPtrCast<IVDependency>(CreateObject("IVDependency"));
    ASSERT_TRUE(section);
    section->AddInput(part.Get());  // the part has one dependent
    MMemFile out;
    out.Reset(0);
    ASSERT_TRUE(WriteObject(*part, out));
    const uint32_t P = 1;  // an empty mesh codes as the end byte alone
    // The offsets below add up as follows: the object header and the identity chunk end at 32, the
    // IVDEPD part with its 123 bytes ends at 167, and the DATA header ends at 179, where the coded
    // mesh starts. Inside IVDEPD, the IVOBJM part runs from 44 to 93 and MDEPD comes after it.
    ASSERT_EQ(out.Length(), 179 + P);
    const uint8_t* b = out.GetBuffer();
    EXPECT_EQ(std::memcmp(b, "IVSTL\0\2\1", 8), 0);
    EXPECT_EQ(LengthAt(b), 167 + P);
    EXPECT_EQ(std::memcmp(b + 12, "MUID\0\0\2\0", 8), 0);
    EXPECT_EQ(std::memcmp(b + 32, "IVDEPD\2\1", 8), 0);
    EXPECT_EQ(LengthAt(b + 32), 123u);
    EXPECT_EQ(std::memcmp(b + 44, "IVOBJM\2\1", 8), 0);
    EXPECT_EQ(LengthAt(b + 44), 37u);
    EXPECT_EQ(std::memcmp(b + 56, "IVOBJ\0\2\1", 8), 0);
    EXPECT_EQ(LengthAt(b + 56), 13u);
    EXPECT_EQ(std::memcmp(b + 93, "MDEPD\0\2\1", 8), 0);
    EXPECT_EQ(LengthAt(b + 93), 44u);
    EXPECT_EQ(std::memcmp(b + 167, "DATA\0\0\2\0", 8), 0);
    EXPECT_EQ(LengthAt(b + 167), P);
    EXPECT_EQ(b[179], 0xFF);
    // AddInput linked the part and the section both ways; this undoes it so that neither keeps the
    // other alive.
    section->ClearInputs();
}

TEST(IVSTLData, WritesThenReadsBackAndReloadsFromTheRecordedOffset) {
    const std::string stl = WriteBinaryStl("roundtrip.stl", 40);
    MDynPtr<IVSTLData> part = NewPart();
    ASSERT_TRUE(part->ImportSTL(stl));
    float box[6];
    part->GetBoundingBox(box);
    MMemFile out;
    out.Reset(0);
    ASSERT_TRUE(WriteObject(*part, out));
    EXPECT_GT(part->PackedSize(), 0);
    EXPECT_FLOAT_EQ(part->Ratio(), float(double(part->PackedSize()) / part->BinarySize()));

    // Written to a file, read from it, unloaded, then reloaded from the recorded offset.
    const std::string doc = kDir + "/roundtrip.doc";
    std::FILE* f = std::fopen(doc.c_str(), "wb");
    std::fwrite(out.GetBuffer(), 1, size_t(out.Length()), f);
    std::fclose(f);
    MFileName name(doc);
    MFile in;
    ASSERT_TRUE(in.Open(name, kModeRead));
    MUIDTable scope;
    MUIDTable::Scope reading(scope);
    MDynPtr<MDynBase> h;
    ASSERT_EQ(ReadObject(&h, in), kReadObjectOk);
    IVSTLData* back = MDynCast<IVSTLData>(h.Get());
    ASSERT_NE(back, nullptr);
    // Reading recorded where the mesh data lies, but LoadMesh also needs to know in which file.
    // The path must name the very file the object was read from, or the offset would point at
    // other bytes.
    back->SetSourceFile(doc);
    EXPECT_EQ(back->TriangleCount(), 40);
    EXPECT_EQ(back->PackedSize(), part->PackedSize());
    EXPECT_EQ(back->SourceKind(), kSourceCoded);
    float backBox[6];
    back->GetBoundingBox(backBox);
    // Compared bit for bit, without a tolerance, so coding and decoding must give back these
    // coordinates exactly.
    EXPECT_EQ(std::memcmp(box, backBox, sizeof box), 0);
    ASSERT_TRUE(back->UnloadMesh());
    EXPECT_EQ(back->MeshStore().FacetCount(), 0u);
    back->GetBoundingBox(backBox);
    EXPECT_EQ(std::memcmp(box, backBox, sizeof box), 0) << "the box outlives the triangles";
    // The count also has to survive the unloading, although the mesh store itself now reports 0
    // facets.
    EXPECT_EQ(back->TriangleCount(), 40);
    ASSERT_TRUE(back->LoadMesh());
    EXPECT_EQ(back->MeshStore().FacetCount(), 40u);
    in.Close();
    // The document file can go only after LoadMesh, which reads the triangles from it again.
    std::remove(doc.c_str());
    std::remove(stl.c_str());

    MDynPtr<MDynBase> params = part->CreateParameters();
    IVParSTLData* p = MDynCast<IVParSTLData>(params.Get());
    ASSERT_NE(p, nullptr);
    // Parameters made by a part have clipping off and a zero in the normal, while a plain
    // IVParSTLData starts with clipping on and the normal (1, 1, 1).
    EXPECT_EQ(p->clipEnabled, 0);
    EXPECT_EQ(p->clipNormal[0], 0.0f);
}

TEST(IVSTLData, LaysItselfOutWhereItsCodedStreamWillGoAndStaysAsItWas) {
    // Laid out before it is coded (the stream that comes later changes only chunk lengths)
    // and after, into a counting stream that starts where a real one stands.
    const std::string stl = WriteBinaryStl("layout.stl", 40);
    MDynPtr<IVSTLData> part = NewPart();
    // With false the import leaves the mesh uncoded, which the first layout needs: CodedMesh is
    // still null after it.
    ASSERT_TRUE(part->ImportSTL(stl, false));
    MCountingFile before;
    // The four bytes move the object away from position 0, so an offset counted from the start of
    // the object instead of the stream would come out 4 too small.
    ASSERT_TRUE(before.WriteBytes("head", 4));
    const int64_t planned = part->WriteLayout(before);
    EXPECT_EQ(part->CodedMesh(), nullptr) << "not coded for it";
    ASSERT_TRUE(part->CodeMesh());
    MMemFile out;
    out.Reset(0);
    ASSERT_TRUE(out.WriteBytes("head", 4));
    ASSERT_TRUE(WriteObject(*part, out));
    const int64_t packed = part->PackedSize();
    MCountingFile after;
    ASSERT_TRUE(after.WriteBytes("head", 4));
    EXPECT_EQ(part->WriteLayout(after), planned);
    EXPECT_EQ(part->PackedSize(), packed);
    const std::span<const uint8_t> coded = part->CodedMesh()->bytes;
    const std::span<const uint8_t> written = out.Bytes();
    // A negative position has to be ruled out first, as the cast to size_t would turn it into a
    // huge number.
    ASSERT_GE(planned, 0);
    ASSERT_LE(size_t(planned) + coded.size(), written.size());
    EXPECT_TRUE(std::equal(coded.begin(), coded.end(), written.begin() + planned));
    MMemFile again;
    again.Reset(0);
    ASSERT_TRUE(again.WriteBytes("head", 4));
    ASSERT_TRUE(WriteObject(*part, again));
    // Neither the layout passes nor the first writing may change the part, so a second writing
    // must give the same bytes, identity included.
    EXPECT_TRUE(std::ranges::equal(again.Bytes(), written));
    std::remove(stl.c_str());
}

TEST(IVSTLData, ReadsTheLegacyInlineIndexedForm) {
    // "IVSTL" 1.0 with the indexed mesh right after the header: one triangle.
    std::vector<uint8_t> mesh;
    // The first six numbers are the lowest and highest corner, (0, 0, 0) and (5, 5, 0), of the
    // three points that follow. Then come the point count 3, nine coordinates of one byte, the
    // triangle count 1 and three one-byte indexes: 24 + 4 + 9 + 4 + 3 = 44 bytes.
    auto le32 = [&](int32_t v) { AppendLE32(mesh, uint32_t(v)); };
    for (int32_t v : {0, 0, 0, 5, 5, 0}) le32(v);
    le32(3);
    for (uint8_t c : {0, 0, 0, 5, 0, 0, 0, 5, 0}) mesh.push_back(c);
    le32(1);
    for (uint8_t i : {0, 1, 2}) mesh.push_back(i);
    // The mesh length of 44 fits in the lowest byte of the chunk length, so the other three can be
    // written as zeros.
    std::vector<uint8_t> chunk = {'I', 'V', 'S', 'T', 'L', 0, 1, 0, uint8_t(mesh.size()), 0, 0, 0};
    chunk.insert(chunk.end(), mesh.begin(), mesh.end());
    MMemFile in(chunk);
    MDynPtr<MDynBase> h;
    ASSERT_EQ(ReadObject(&h, in), kReadObjectOk);
    IVSTLData* part = MDynCast<IVSTLData>(h.Get());
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->SourceKind(), kSourceIndexed);
    EXPECT_EQ(part->TriangleCount(), 1);
    EXPECT_EQ(part->PackedSize(), int32_t(mesh.size()));
}

TEST(IVSTLData, DamagedMeshDataFailsTheObject) {
    const std::string stl = WriteBinaryStl("damaged.stl", 30);
    MDynPtr<IVSTLData> part = NewPart();
    ASSERT_TRUE(part->ImportSTL(stl));
    std::remove(stl.c_str());
    MMemFile out;
    out.Reset(0);
    ASSERT_TRUE(WriteObject(*part, out));
    const std::vector<uint8_t> good(out.Bytes().begin(), out.Bytes().end());
    // Cuts at every third byte, starting with an empty stream. The whole object is not among them,
    // so no pass may end up with all 30 triangles.
    for (size_t n = 0; n < good.size(); n += 3) {
        MUIDTable scope;
        MUIDTable::Scope reading(scope);
        MMemFile in(std::vector<uint8_t>(good.begin(), good.begin() + ptrdiff_t(n)));
        MDynPtr<MDynBase> h;
        // A cut that loses the DATA chunk's header leaves the part at its defaults; any other
        // cut fails the object. Never the whole mesh from part of its data.
        if (ReadObject(&h, in) == kReadObjectOk) {
            EXPECT_NE(MDynCast<IVSTLData>(h.Get())->TriangleCount(), 30) << n;
        }
    }
}

TEST(IVSTLData, AMeshObjectWithoutItsMeshDataReadsAsAnEmptyMesh) {
    // An empty mesh codes as the end byte alone, so the DATA chunk is the last 13 bytes; a
    // major version of 3 hides it from the reader.
    MDynPtr<IVSTLData> part = NewPart();
    MMemFile out;
    out.Reset(0);
    ASSERT_TRUE(WriteObject(*part, out));
    std::vector<uint8_t> bytes(out.Bytes().begin(), out.Bytes().end());
    ASSERT_EQ(std::memcmp(&bytes[bytes.size() - 13], "DATA", 4), 0);
    // Thirteen bytes are the 12-byte header and the end byte, and the major version is at offset 6
    // of the header. The line above makes sure that the DATA chunk really starts there before the
    // byte is changed.
    bytes[bytes.size() - 13 + 6] = 3;
    MUIDTable scope;
    MUIDTable::Scope reading(scope);
    MMemFile in(bytes);
    MDynPtr<MDynBase> h;
    ASSERT_EQ(ReadObject(&h, in), kReadObjectOk);
    IVSTLData* back = MDynCast<IVSTLData>(h.Get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->MeshStore().FacetCount(), 0u);
    // Not the -1 of "not yet known", which a part list would show as 4294967295 triangles.
    EXPECT_EQ(back->TriangleCount(), 0);
    // Just the 84 bytes of header and count, with no records after them.
    EXPECT_EQ(back->BinarySize(), 84);
}
