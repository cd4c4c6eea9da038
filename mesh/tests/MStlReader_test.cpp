/*
 * Checks how STL files are recognised, read, refused and written back, by feeding byte buffers,
 * scratch files and corpus files to the readers and judging the resulting meshes. Small texts and
 * records are built in memory, read through a memory stream, and compared with hand-counted facets
 * or with an expected mesh. The corpus test instead uses a second, simpler reader written here: it
 * decodes the file, applies the welding rules on grid points and compares facet by facet. The
 * tests near the end read one input with different thread settings and demand identical records,
 * incident lists and status. Corners are compared as integers on a grid of 10000 steps per unit,
 * so 1.2345 is 12345.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>

#include "MStlBase_internal.h"
#include "MeshTestUtil.h"
#include "foundation/MMemFile.h"
#include "mesh/MStlAsciiScanner.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlCompare.h"
#include "mesh/MStlFileReader.h"
#include "testsupport/Corpus.h"
#include "testsupport/TestFiles.h"

using namespace meshtest;

namespace {

// The length comes from the string rather than from a terminator, so a NUL inside the text reaches
// the reader as an ordinary byte. The NUL case of the thread test depends on that.
MMemFile Stream(const std::string& text) {
    return MMemFile(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Hands back the facet count and drops the reader's own result, so a test that cares about success
// or failure has to call ReadAscii itself.
uint32_t ReadAsciiText(const std::string& text, MStlBase& mesh) {
    MMemFile in = Stream(text);
    mesh.ReadAscii(in, true);
    return mesh.FacetCount();
}

// A memory stream whose reads fail past `limit` bytes, as a failing disk would: the stream
// records an error and the read stops there.
class FailingReads : public MMemFile {
public:
    // `limit` is an absolute offset in the stream, not a number of bytes still to be read.
    // INT64_MAX therefore gives a stream that does not fail.
    FailingReads(const std::vector<uint8_t>& bytes, int64_t limit)
        : MMemFile(bytes), m_limit(limit) {}
    size_t ReadItems(void* buffer, size_t count, size_t size) override {
        const int64_t at = Tell();
        // A read that ends exactly on the limit still succeeds; the error comes with the first
        // read that would cross it.
        if (at + int64_t(count * size) <= m_limit) return MMemFile::ReadItems(buffer, count, size);
        RecordError(kFileErrOther);
        // The items that fit in front of the limit are still delivered, and the division drops a
        // partial one. With limit 100, a read of 50-byte items at offset 20 gets (100 - 20) / 50 =
        // 1 item. From the limit onwards the count is 0, which also keeps the subtraction from
        // going negative.
        return MMemFile::ReadItems(buffer, at < m_limit ? size_t(m_limit - at) / size : 0, size);
    }

private:
    int64_t m_limit;
};

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// An ASCII file of `facets` distinct facets, with `last` as the corners of one more.
std::string AsciiFile(int facets, const std::string& a = "", const std::string& b = "",
                      const std::string& c = "") {
    // These 11 characters, line feed included, are what the endsolid test cuts off with substr(11)
    // to give the solid another name.
    std::string text = "solid part\n";
    // Facet i lies in the plane x = i, so no two of them share a corner and none can be dropped as
    // a repeat or a degenerate one. Readers number facets from 1, so the extra facet of
    // AsciiFile(2, ...) is facet 3 in a message.
    for (int i = 0; i < facets; ++i) {
        const std::string x = std::to_string(i);
        text += AsciiStlFacet("0 0 1", x + " 0 0", x + " 1 0", x + " 0 1");
    }
    // An empty `a` means no extra facet; `b` and `c` are not looked at on their own.
    if (!a.empty()) text += AsciiStlFacet("0 0 1", a, b, c);
    return text + "endsolid part\n";
}

// A facet as a file gives it, corners already on the grid.
struct FileFacet {
    float n[3];
    std::array<P, 3> v;
};

// The normal is copied as raw bytes and the corners go through StlToGrid, so that Differs can
// compare normals bit for bit and corners as integers.
FileFacet OnGrid(const float n[3], const float v[3][3]) {
    FileFacet f;
    std::memcpy(f.n, n, sizeof f.n);
    for (int k = 0; k < 3; ++k)
        f.v[k] = {StlToGrid(v[k][0]), StlToGrid(v[k][1]), StlToGrid(v[k][2])};
    return f;
}

// The records of a binary file of an accepted length, straight from its bytes.
std::vector<FileFacet> BinaryFileFacets(const std::vector<uint8_t>& bytes) {
    std::vector<FileFacet> out;
    // Records start after the 80-byte header and the 4-byte count, so record i is at 84 + 50 * i.
    // The count field is not consulted, which is right only for lengths of whole records; the loop
    // condition leaves out a partial one at the end.
    for (size_t at = 84; at + 50 <= bytes.size(); at += 50) {
        float n[3], v[3][3];
        std::memcpy(n, &bytes[at], sizeof n);
        // The three corners follow the 12 bytes of the normal and take 36 bytes. The last 2 bytes
        // of the 50 are skipped.
        std::memcpy(v, &bytes[at + 12], sizeof v);
        out.push_back(OnGrid(n, v));
    }
    return out;
}

// The complete facet blocks of an ASCII file, in file order.
std::vector<FileFacet> AsciiFileFacets(const std::vector<uint8_t>& bytes) {
    MMemFile file(bytes);
    MStlAsciiScanner in(file);
    std::vector<FileFacet> out;
    in.Rewind();
    // Without the opening keyword there are no facets at all, the same outcome that the "no solid
    // keyword" case expects of ReadAscii.
    if (!in.Search("solid")) return out;
    for (;;) {
        float n[3], v[3][3];
        in.Search("facet");
        in.Search("normal");
        for (float& x : n) x = in.ReadNumber();
        in.Search("outer");
        in.Search("loop");
        for (auto& corner : v) {
            in.Search("vertex");
            for (float& x : corner) x = in.ReadNumber();
        }
        in.Search("endloop");
        // This is the one search in the loop whose result counts. A facet is added once its
        // endfacet has been found, so values gathered from a block that the text cuts short are
        // thrown away here.
        if (!in.Search("endfacet")) return out;
        out.push_back(OnGrid(n, v));
    }
}

// What welding keeps, judged on grid points rather than through the mesh's incident lists:
// facets with two corners on one point go, and with `dropRepeats` so does every facet that
// repeats a kept one's corners in the same cyclic order. Counts the repeats in `*repeats`.
std::vector<FileFacet> Kept(const std::vector<FileFacet>& facets, bool dropRepeats, int* repeats) {
    std::vector<FileFacet> out;
    std::set<std::array<P, 3>> seen;
    for (const FileFacet& f : facets) {
        // This has to come before the search for repeats. A degenerate facet that occurs twice
        // then counts as collapsed both times and not as a repeat, and the three corners left for
        // the key are distinct, so its smallest corner is unique.
        if (f.v[0] == f.v[1] || f.v[1] == f.v[2] || f.v[0] == f.v[2]) continue;
        std::array<P, 3> key = f.v;
        // Turning the smallest corner to the front gives the rotations of a facet one key: (b, c,
        // a) and (c, a, b) both become (a, b, c). The reversed facet (a, c, b) keeps a different
        // key, so it is not taken for a repeat.
        std::rotate(key.begin(), std::min_element(key.begin(), key.end()), key.end());
        if (dropRepeats && !seen.insert(key).second) {
            ++*repeats;
            continue;
        }
        out.push_back(f);
    }
    return out;
}

// Empty when the mesh holds exactly `want` in list order (with the file's normals, for
// `normals`), else where they part.
std::string Differs(const MStlBase& mesh, const std::vector<FileFacet>& want, bool normals) {
    // Comparing the counts first keeps the walk below from indexing past the end of `want`.
    if (mesh.FacetCount() != want.size())
        return std::to_string(mesh.FacetCount()) + " facets, " + std::to_string(want.size()) +
               " expected";
    std::string why;
    size_t i = 0;
    // The walk pairs the i-th facet it visits with want[i], so a mesh with the right facets in
    // another order is reported as different.
    mesh.ForEachFacet([&](MStlFacetRef, const MStlFacet& f) {
        const FileFacet& w = want[i];
        for (int k = 0; k < 3 && why.empty(); ++k) {
            const MStlVertex& v = mesh.Vertex(f.v[k]);
            if (P{v.x, v.y, v.z} != w.v[k])
                why = "facet " + std::to_string(i) + " corner " + std::to_string(k);
            // Comparing bits lets a NaN normal match itself and tells 0 from -0, neither of which
            // a float comparison would do.
            if (normals && std::bit_cast<uint32_t>(f.normal[k]) != std::bit_cast<uint32_t>(w.n[k]))
                why = "facet " + std::to_string(i) + " normal";
        }
        ++i;
    });
    return why;
}

}  // namespace

// The words are looked for as twelve characters with exactly one blank between them, so a tab or a
// second blank makes the text fail the check. The stream must be back at 0 afterwards, because the
// read that follows begins at its current place.
TEST(IsAsciiStl, LooksForFacetNormalInAnyCaseWithinTheFirst300Bytes) {
    struct Case {
        const char* why;
        std::string head;
        bool ascii;
    };
    // The phrase is 12 characters long, so after 288 others it ends exactly at byte 300. One more
    // character in front moves its end to 301 and out of reach.
    const std::string pad288(288, 'x');
    const Case cases[] = {
        {"plain", "solid x\nfacet normal 0 0 1", true},
        {"mixed case", "solid\nFaCeT NoRmAl", true},
        {"two spaces", "solid\nfacet  normal 0 0 1", false},
        {"tab", "solid\nfacet\tnormal 0 0 1", false},
        {"last window at 288", pad288 + "facet normal", true},
        {"window at 289 is past the 300 bytes", pad288 + "xfacet normal", false},
        {"window running past a short file", "facet norma", false},
        {"solid header alone", "solid name\nendsolid name\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MMemFile in = Stream(c.head);
        EXPECT_EQ(IsAsciiStl(in), c.ascii);
        EXPECT_EQ(in.Tell(), 0);
    }
    // A binary header that contains the words makes the file ASCII.
    std::vector<uint8_t> bin = BinaryStlBytes(StlStrip(1), 1, "exported: FACET NORMAL test");
    MMemFile b(bin);
    EXPECT_TRUE(IsAsciiStl(b));
}

// With whole records and nothing after them the count field is ignored. Trailing bytes bring it
// into play, and the smaller of the two numbers wins: 5 records and 10 more bytes give 4 for a
// count of 4, and 5 for a count of 10. A negative count then gives 0.
TEST(ReadBinary, TakesTheRecordCountFromTheLengthUnlessTrailingBytesFollowFewerRecords) {
    struct Case {
        const char* why;
        int records;      // records present
        int32_t header;   // count field
        size_t trailing;  // bytes after the records
        uint32_t expected;
    };
    const Case cases[] = {
        {"exact length, smaller count", 5, 2, 0, 5},
        {"exact length, larger count", 5, 900, 0, 5},
        {"trailing bytes, count k - 1", 5, 4, 10, 4},
        {"trailing bytes, count k + 5", 5, 10, 10, 5},
        {"trailing bytes, negative count", 5, -3, 10, 0},
        {"header only", 0, 7, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MMemFile in(BinaryStlBytes(StlStrip(c.records), c.header, "", c.trailing));
        MStlBase mesh;
        EXPECT_TRUE(mesh.ReadBinary(in, true));
        EXPECT_EQ(mesh.FacetCount(), c.expected);
    }
    std::vector<uint8_t> shortFile(84, 0);
    // Byte 80 is the low byte of the little-endian count, so this header promises 3 records while
    // the file ends after it. The length decides, and the read succeeds with an empty mesh.
    shortFile[80] = 3;
    MMemFile in(shortFile);
    MStlBase mesh;
    EXPECT_TRUE(mesh.ReadBinary(in, true));
    EXPECT_EQ(mesh.FacetCount(), 0u);
}

// Four records go in and three facets come out: the copy of tris[1] stays, while the last facet
// has two corners 0.00001 apart, a tenth of a grid step, and is dropped. The second argument of
// ReadBinary picks the normals: true computes them from the corners, false keeps the file's 5.0.
TEST(ReadBinary, ComputesOrKeepsNormalsWeldsCornersAndKeepsRepeatedFacets) {
    std::vector<StlTri> tris = StlStrip(2);
    tris[0].n[0] = 5.0f;      // not a unit normal
    tris.push_back(tris[1]);  // repeated facet: binary files keep it
    tris.push_back({{0, 0, 1}, {{0, 0, 0}, {0.00001f, 0, 0}, {0, 1, 0}}});  // welds away
    const std::vector<uint8_t> bytes = BinaryStlBytes(tris, 4);
    MStlBase computed;
    MMemFile a(bytes);
    computed.ReadBinary(a, true);
    EXPECT_EQ(computed.FacetCount(), 3u);
    // Twelve corners are read, but those on the same grid point share one vertex, which leaves
    // five.
    EXPECT_EQ(computed.VertexCount(), 5u);
    EXPECT_EQ(computed.Facet(0).normal[0], 0.0f);
    EXPECT_EQ(computed.Facet(0).normal[2], 1.0f);
    MStlBase kept;
    MMemFile b(bytes);
    kept.ReadBinary(b, false);
    EXPECT_EQ(kept.Facet(0).normal[0], 5.0f);
    // The box is in grid steps, not units: 20000 is x = 2.0 and 10000 is y = 1.0.
    const MStlBox box{0, 20000, 0, 10000, 0, 0};
    EXPECT_EQ(kept.Box(), box);
}

// Record numbers start at 1 and both ends are included, so 2 to 4 is three facets. A range whose
// first number is larger than its last reads nothing.
TEST(ReadBinary, ReadsARangeOfRecords) {
    MMemFile in(BinaryStlBytes(StlStrip(6), 6));
    MStlBase mesh;
    mesh.ReadBinaryRange(in, 2, 4, true);
    EXPECT_EQ(mesh.FacetCount(), 3u);
    EXPECT_EQ(mesh.Box().minX, 10000);
    MStlBase none;
    MMemFile again(BinaryStlBytes(StlStrip(6), 6));
    none.ReadBinaryRange(again, 5, 3, true);
    EXPECT_EQ(none.FacetCount(), 0u);
}

// The second facet stands on one line and in capitals, so neither case nor line breaks may matter
// to the reader. The two facets share an edge, which makes 4 vertices out of 6 corners.
TEST(ReadAscii, ReadsKeywordsInAnyCaseAndKeepsTheFilesNormals) {
    const std::string text = "SOLID part\n" + AsciiStlFacet("0 0 2", "0 0 0", "1 0 0", "0 1 0") +
                             "FACET NORMAL 0 0 1 OUTER LOOP VERTEX 1 0 0 VERTEX 1 1 0 "
                             "VERTEX 0 1 0 ENDLOOP ENDFACET\nendsolid part";
    MStlBase mesh;
    EXPECT_EQ(ReadAsciiText(text, mesh), 2u);
    EXPECT_EQ(mesh.VertexCount(), 4u);
    EXPECT_EQ(mesh.Facet(0).normal[2], 2.0f) << "not normalised";
}

// Of the four blocks the rotated copy goes. The reversed one has the opposite cyclic order and
// stays, and the facet of the second solid joins the same mesh, which makes three.
TEST(ReadAscii, DropsRepeatsInTheSameOrderOnlyAndReadsSeveralSolidsAsOne) {
    const std::string f1 = AsciiStlFacet("0 0 1", "0 0 0", "1 0 0", "0 1 0");
    const std::string f1Rotated = AsciiStlFacet("0 0 1", "1 0 0", "0 1 0", "0 0 0");
    const std::string f1Reversed = AsciiStlFacet("0 0 -1", "0 0 0", "0 1 0", "1 0 0");
    const std::string f2 = AsciiStlFacet("0 0 1", "5 0 0", "6 0 0", "5 1 0");
    MStlBase mesh;
    EXPECT_EQ(ReadAsciiText("solid a\n" + f1 + f1Rotated + f1Reversed + "endsolid a\nsolid b\n" +
                                f2 + "endsolid b\n",
                            mesh),
              3u);
}

TEST(ReadAscii, DropsRepeatsInAFanWhereverItsCentreStands) {
    // 40 facets around a centre given first, then each of them again with its corners rotated
    // so that the centre stands second, third or first, then five of them reversed. Only the
    // reversed ones are new; the repeats carry normal z 9 so a wrong deletion shows.
    constexpr int kFan = 40;
    // The x coordinate 10 + i differs for each i below 40, so the rim points are distinct whatever
    // y is. The modulo closes the fan: rim(40) is rim(0) again.
    auto rim = [](int i) {
        i %= kFan;
        return std::to_string(10 + i) + " " + std::to_string(i * i % 13) + " 0";
    };
    const std::string centre = "0 0 0";
    std::string text = "solid fan\n";
    MStlBase expected;
    // The expected mesh is built directly in grid steps, hence the factor 10000 in `vertex` where
    // the text has plain units.
    const MStlVertexRef c = expected.AddVertex(0, 0, 0, false);
    auto vertex = [&](int i) {
        i %= kFan;
        return expected.AddVertex((10 + i) * 10000, i * i % 13 * 10000, 0, false);
    };
    for (int i = 0; i < kFan; ++i) {
        text += AsciiStlFacet("0 0 1", centre, rim(i), rim(i + 1));
        expected.AddFacet(c, vertex(i), vertex(i + 1), 0);
    }
    // The three forms are rotations of (centre, rim(i), rim(i + 1)), so their cyclic order is
    // unchanged and these 40 blocks must add nothing.
    for (int i = 0; i < kFan; ++i) {
        if (i % 3 == 0)
            text += AsciiStlFacet("0 0 9", rim(i), rim(i + 1), centre);
        else if (i % 3 == 1)
            text += AsciiStlFacet("0 0 9", rim(i + 1), centre, rim(i));
        else
            text += AsciiStlFacet("0 0 9", centre, rim(i), rim(i + 1));
    }
    // Swapping the two rim points turns the facet over. That is a new cyclic order, so these five
    // are kept and the total is 40 + 5 = 45.
    for (int i = 0; i < 5; ++i) {
        text += AsciiStlFacet("0 0 -1", centre, rim(i + 1), rim(i));
        expected.AddFacet(c, vertex(i + 1), vertex(i), 0);
    }
    MStlBase mesh;
    EXPECT_EQ(ReadAsciiText(text + "endsolid fan\n", mesh), uint32_t(kFan + 5));
    std::string why;
    EXPECT_TRUE(SameMesh(mesh, expected, &why)) << why;
    mesh.ForEachFacet([](MStlFacetRef f, const MStlFacet& r) {
        EXPECT_NE(r.normal[2], 9.0f) << "facet " << f << " is a repeat; its first copy went";
    });
}

TEST(ReadAscii, LosesWhatTheKeywordSearchRunsOver) {
    const std::string f1 = AsciiStlFacet("0 0 1", "0 0 0", "1 0 0", "0 1 0");
    const std::string f2 = AsciiStlFacet("0 0 1", "5 0 0", "6 0 0", "5 1 0");
    const std::string f3 = AsciiStlFacet("0 0 1", "8 0 0", "9 0 0", "8 1 0");
    std::string noEndloop = f2;
    // Takes out the seven letters and the line feed after them, so the next word is endfacet.
    noEndloop.erase(noEndloop.find("endloop"), 8);
    struct Case {
        const char* why;
        std::string text;
        uint32_t facets;
    };
    // In the first case three blocks give two facets, because the search for endloop passes over
    // the facet's own endfacet and stops inside the next block. The endfacet case shows that the
    // last keyword needs no line feed after it. In the last case 0.00001 rounds to the grid point
    // of the first corner, so nothing is left.
    const Case cases[] = {
        // The search for "endloop" runs into the next facet, which is lost with this one's
        // corners read from it.
        {"missing endloop", "solid\n" + f1 + noEndloop + f3 + "endsolid\n", 2},
        {"no solid keyword", f1 + f2, 0},
        {"last word is endfacet", "solid\n" + f1.substr(0, f1.size() - 1), 1},
        {"a facet of one repeated corner",
         "solid\n" + AsciiStlFacet("0 0 1", "0 0 0", "1 0 0", "0.00001 0 0"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MStlBase mesh;
        EXPECT_EQ(ReadAsciiText(c.text, mesh), c.facets);
    }
}

// The extra facet uses two different vertices at the same place. AddFacet accepts it because the
// references differ, so it is the writer that must drop it by position and leave it out of the
// count.
TEST(WriteBinary, LeavesOutDegenerateFacetsAndCountsWhatItWrote) {
    MStlBase mesh;
    Cube(mesh, 12345);
    const MStlVertexRef a = mesh.AddVertex(0, 0, 0, false);
    const MStlVertexRef twin = mesh.AddVertex(0, 0, 0, true);  // same place, serial 1
    const MStlVertexRef c = mesh.AddVertex(0, 5, 0, false);
    ASSERT_NE(mesh.AddFacet(a, twin, c, 0), kNoRef);
    MMemFile out;
    out.Reset(0);
    EXPECT_EQ(mesh.WriteBinary(out, true), 12u);
    EXPECT_EQ(out.Length(), 84 + 50 * 12);
    // The count is known only after the records have been written, so the writer goes back for it
    // and the stream ends up at 80 + 4 = 84. Code that appends to this stream would have to seek
    // first.
    EXPECT_EQ(out.Tell(), 84) << "left after the count field";
    const uint8_t* header = out.GetBuffer();
    EXPECT_EQ(header[0], ' ');
    EXPECT_EQ(header[79], ' ');
    // Low byte of the count: the 12 facets of the cube, without the degenerate one.
    EXPECT_EQ(header[80], 12);
    out.Reopen(kModeRead);
    MStlBase back;
    back.ReadBinary(out, true);
    MStlBase cube;
    Cube(cube, 12345);
    std::string why;
    EXPECT_TRUE(SameMesh(back, cube, &why)) << why;
}

// One grid step is 0.0001, so 12345 is written as 1.234500 and -5 as -0.000500. Six decimals
// therefore hold a grid coordinate exactly, and reading the text back gives the same mesh.
TEST(WriteAscii, WritesTheFixedLayoutWithSixDecimals) {
    MStlBase mesh;
    Build(mesh, {{0, 0, 0}, {12345, 0, 0}, {0, -5, 0}}, {{0, 1, 2}});
    MMemFile out;
    out.Reset(0);
    EXPECT_EQ(mesh.WriteAscii(out), 1u);
    const std::string text(reinterpret_cast<const char*>(out.GetBuffer()), size_t(out.Length()));
    EXPECT_EQ(text,
              "solid\n"
              "facet normal 0.000000 -0.000000 -1.000000\n"  // the cross product's -0
              "outer loop\n"
              "vertex 0.000000 0.000000 0.000000\n"
              "vertex 1.234500 0.000000 0.000000\n"
              "vertex 0.000000 -0.000500 0.000000\n"
              "endloop\n"
              "endfacet\n"
              "endsolid\n");
    MStlBase back;
    EXPECT_EQ(ReadAsciiText(text, back), 1u);
    EXPECT_TRUE(SameMesh(back, mesh));
}

// ReadStlFile is stricter than ReadBinary, which puts up with trailing bytes: the length has to be
// 84 + 50 * n. So 134 and 184 bytes pass, 135 is refused, and a bare header of 84 is an empty
// mesh. The form is reported for a refused file too.
TEST(ReadStlFile, RefusesBinaryLengthsThatAreNotWholeRecords) {
    struct Case {
        size_t records;
        size_t trailing;
        bool accepted;
    };
    const Case cases[] = {{1, 0, true}, {2, 0, true}, {1, 1, false}, {0, 0, true}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes =
            BinaryStlBytes(StlStrip(int(c.records)), int32_t(c.records), "", c.trailing);
        const ScratchStlFile file("reader_length", bytes);
        ASSERT_TRUE(file.Written());
        MStlBase mesh;
        uint32_t form = 0;
        const Status s = ReadStlFile(file.Path(), mesh, &form);
        EXPECT_EQ(s.ok(), c.accepted) << bytes.size() << " bytes: " << s.ToString();
        EXPECT_EQ(form, kStlSourceBinary);
        if (s.ok()) {
            EXPECT_EQ(mesh.FacetCount(), c.records);
        } else {
            EXPECT_EQ(s.code(), StatusCode::Unsupported);
            EXPECT_EQ(mesh.FacetCount(), 0u);
        }
    }
    MStlBase mesh;
    EXPECT_EQ(ReadStlFile(std::string(TRIVAULT_BINARY_DIR) + "/no/such/file.stl", mesh).code(),
              StatusCode::NotFound);
}

TEST(ReadStlFile, CorpusMeshesHoldTheFileFacetsLessDegenerateOnesAndSameOrderRepeats) {
    namespace fs = std::filesystem;
    M_SKIP_WITHOUT_CORPUS();
    const fs::path corpus = testsupport::CorpusDir();
    int files = 0, repeats = 0;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        if (entry.path().extension() != ".stl") continue;
        SCOPED_TRACE(entry.path().filename().string());
        const std::vector<uint8_t> bytes = testsupport::ReadFile(entry.path());
        MStlBase mesh;
        uint32_t form = 0;
        // Refused files are passed over before they are counted, so the minimum at the end is
        // about files that were really compared.
        if (!ReadStlFile(entry.path().string(), mesh, &form).ok())
            continue;  // refused by its length; the coded-stream test checks which ones
        ++files;
        // What the reader says it left out is what the welding rules leave out.
        const auto leftOut = [&](const MStlBase& read, const std::vector<FileFacet>& records,
                                 bool dropRepeats) {
            int repeated = 0;
            const std::vector<FileFacet> kept = Kept(records, dropRepeats, &repeated);
            repeats += repeated;
            EXPECT_EQ(read.LastRead().records, records.size());
            EXPECT_EQ(read.LastRead().repeated, uint32_t(repeated));
            EXPECT_EQ(read.LastRead().collapsed, records.size() - kept.size() - size_t(repeated));
            return kept;
        };
        if (form == kStlSourceAscii) {
            // For ASCII the repeats go and the file's normals must survive bit for bit. The binary
            // comparisons below leave the normals out.
            EXPECT_EQ(Differs(mesh, leftOut(mesh, AsciiFileFacets(bytes), true), true), "");
            continue;
        }
        const std::vector<FileFacet> records = BinaryFileFacets(bytes);
        EXPECT_EQ(Differs(mesh, leftOut(mesh, records, false), false), "") << "whole file";
        // A range of records is read with links on, so repeats go as they do in ASCII.
        MStlBase range;
        MMemFile again(bytes);
        // Going from 1 to the number of records covers the whole file, so the same decoded records
        // serve for both comparisons and the repeats alone are treated differently.
        range.ReadBinaryRange(again, 1, uint32_t(records.size()), true);
        EXPECT_EQ(Differs(range, leftOut(range, records, true), false), "") << "as a range";
    }
    EXPECT_GE(files, 29);
    // Guards against an empty success: in a corpus without repeats the comparisons above would
    // pass without testing their removal.
    EXPECT_GT(repeats, 0) << "no file exercised the repeated-facet search";
}

// The limits are set so that the failure comes after good data: binary reads stop after 1500 of
// 3000 records, which for the range 1000 to 2000 is in its middle. Each reader must then return
// false and leave IoError in LastRead, rather than pass off a shortened mesh as complete.
TEST(MStlBase, ReadersReportAStreamThatFailsPartWay) {
    std::vector<StlTri> tris = StlStrip(3000);
    const std::vector<uint8_t> binary = BinaryStlBytes(tris, 3000);
    const std::vector<uint8_t> ascii = Bytes(AsciiFile(6000));
    ASSERT_GT(ascii.size(), 300000u) << "more than one block of the scanner";
    {
        FailingReads in(binary, 84 + 50 * 1500);
        MStlBase mesh;
        EXPECT_FALSE(mesh.ReadBinary(in, true));
        EXPECT_EQ(mesh.LastRead().status.code(), StatusCode::IoError);
    }
    {
        FailingReads in(binary, 84 + 50 * 1500);
        MStlBase mesh;
        EXPECT_FALSE(mesh.ReadBinaryRange(in, 1000, 2000, true));
        EXPECT_EQ(mesh.LastRead().status.code(), StatusCode::IoError);
    }
    {
        FailingReads in(ascii, 200000);
        MStlBase mesh;
        EXPECT_FALSE(mesh.ReadAscii(in, true));
        EXPECT_EQ(mesh.LastRead().status.code(), StatusCode::IoError);
        EXPECT_EQ(mesh.FacetCount(), 0u) << "the counting pass saw the failure";
    }
    // The same streams without the failure read completely.
    FailingReads whole(ascii, INT64_MAX);
    MStlBase mesh;
    EXPECT_TRUE(mesh.ReadAscii(whole, true));
    EXPECT_EQ(mesh.LastRead().records, 6000u);
    EXPECT_EQ(mesh.FacetCount(), 6000u);
}

// The grid ends at 2147483647 steps. Floats of this size are 1/64 apart: 214748.359375 gives
// 2147483593.75 steps and fits, while its neighbour 214748.375 gives 2147483750 and does not. The
// cases stand on both sides of that edge and expect the message to name the first offending facet,
// counted from 1.
TEST(ReadStlFile, RefusesCoordinatesTheGridCannotHold) {
    // Each value whose grid position does not fit in 32 bits would weld with every other one
    // into the single point INT32_MIN, and the facets holding them would silently vanish.
    const std::string range = "the grid's range of -214748.3648 to 214748.3647 units";
    std::vector<StlTri> far = StlStrip(1500);
    far[1399].v[1][2] = 3e38f;  // record 1400, in the second block of the reader
    std::vector<StlTri> nan = StlStrip(2);
    nan[1].v[2][0] = std::numeric_limits<float>::quiet_NaN();
    std::vector<StlTri> allFar = StlStrip(3);
    // These facets are also degenerate, with one point for all corners. The expected message is
    // about the range, so the range has to be checked before welding; the ASCII case with three
    // far corners asks for the same.
    for (StlTri& t : allFar)
        for (auto& corner : t.v)
            for (float& x : corner) x = 250000.5f;
    struct Case {
        const char* why;
        std::vector<uint8_t> file;
        std::string message;  // empty: accepted
    };
    const Case cases[] = {
        {"ascii, beyond the top", Bytes(AsciiFile(1, "0 0 0", "250000.5 0 0", "0 1 0")),
         "coordinate 250000.5 of facet 2 is beyond " + range},
        {"ascii, first float past the top", Bytes(AsciiFile(0, "0 0 0", "1 0 0", "0 214748.375 0")),
         "coordinate 214748.38 of facet 1 is beyond " + range},
        {"ascii, past the bottom", Bytes(AsciiFile(0, "0 0 -214748.375", "1 0 0", "0 1 0")),
         "coordinate -214748.38 of facet 1 is beyond " + range},
        {"ascii, overflows to infinity", Bytes(AsciiFile(2, "0 0 0", "1e39 0 0", "0 1 0")),
         "coordinate inf of facet 3 is beyond " + range},
        {"ascii, minus infinity", Bytes(AsciiFile(0, "-inf 0 0", "1 0 0", "0 1 0")),
         "coordinate -inf of facet 1 is beyond " + range},
        {"ascii, not a number", Bytes(AsciiFile(0, "0 0 0", "1 0 0", "0 nan 0")),
         "coordinate nan of facet 1 is not a number"},
        {"ascii, every corner on one far point",
         Bytes(AsciiFile(0, "300000 0 0", "300000 0 0", "300000 0 0")),
         "coordinate 300000 of facet 1 is beyond " + range},
        {"binary, in a later block", BinaryStlBytes(far, 1500),
         "coordinate 3e+38 of facet 1400 is beyond " + range},
        {"binary, not a number", BinaryStlBytes(nan, 2),
         "coordinate nan of facet 2 is not a number"},
        {"binary, every corner beyond", BinaryStlBytes(allFar, 3),
         "coordinate 250000.5 of facet 1 is beyond " + range},
        // Accepted: the last floats inside the range, normals that are no numbers, and a far
        // corner in a facet the file never completes.
        {"ascii, last floats inside",
         Bytes(AsciiFile(0, "214748.359375 0 0", "-214748.359375 0 0", "0 1 0")), ""},
        {"ascii, normals",
         Bytes("solid\n" + AsciiStlFacet("nan inf -inf", "0 0 0", "1 0 0", "0 1 0")), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const ScratchStlFile file("reader_range", c.file);
        ASSERT_TRUE(file.Written());
        MStlBase mesh;
        const Status s = ReadStlFile(file.Path(), mesh);
        if (c.message.empty()) {
            EXPECT_TRUE(s.ok()) << s.ToString();
            EXPECT_GT(mesh.FacetCount(), 0u);
            continue;
        }
        EXPECT_EQ(s.code(), StatusCode::InvalidArgument);
        EXPECT_EQ(s.message(), c.message);
        // A refused file must leave no part of itself behind, neither facets nor the vertices of
        // the good facets read before the bad one.
        EXPECT_EQ(mesh.FacetCount(), 0u);
        EXPECT_EQ(mesh.VertexCount(), 0u);
    }
    // A binary file's normals are not looked at either.
    std::vector<StlTri> normals = StlStrip(2);
    normals[0].n[0] = std::numeric_limits<float>::infinity();
    normals[1].n[1] = std::numeric_limits<float>::quiet_NaN();
    MMemFile in(BinaryStlBytes(normals, 2));
    MStlBase kept;
    // The file's normals are kept here, so infinity and NaN go into the mesh as they are. The
    // range check concerns corners alone.
    EXPECT_TRUE(kept.ReadBinary(in, false));
    EXPECT_EQ(kept.FacetCount(), 2u);
}

// A file that had facets and lost them all is refused, while one that had none to begin with is
// accepted as an empty mesh. One surviving facet is enough for acceptance.
TEST(ReadStlFile, RefusesAFileWhoseFacetsAllVanishOnTheGrid) {
    // Corners 0.00001 apart are one grid point, so such a facet has no surface.
    std::vector<StlTri> flat = StlStrip(12);
    // Puts the third corner a tenth of a grid step from the first, with the same y and z, so both
    // round to one grid point while the floats still differ.
    for (StlTri& t : flat)
        t.v[2][0] = t.v[0][0] + 0.00001f, t.v[2][1] = t.v[0][1], t.v[2][2] = t.v[0][2];
    std::vector<StlTri> oneLeft = flat;
    // Restores record 8 from an untouched strip, so 11 of the 12 facets vanish and the file must
    // still be accepted.
    oneLeft[7] = StlStrip(8)[7];
    const std::string degenerate = AsciiStlFacet("0 0 1", "0 0 0", "1 0 0", "0.00001 0 0");
    struct Case {
        const char* why;
        std::vector<uint8_t> file;
        std::string message;  // empty: accepted
        uint32_t facets;
    };
    // The degenerate facet given twice must be reported as 2 degenerate facets, not as one and its
    // repeat. The last text is recognised as ASCII, because "facet normalised" contains the phrase
    // looked for, yet it holds no facet block and gives an empty mesh.
    const Case cases[] = {
        {"binary, all degenerate", BinaryStlBytes(flat, 12),
         "all 12 facets are degenerate on the 1/10000 grid (each has two corners on one grid "
         "point)",
         0},
        {"ascii, its only facet", Bytes("solid\n" + degenerate + "endsolid\n"),
         "the file's only facet is degenerate on the 1/10000 grid (two corners on one grid "
         "point)",
         0},
        {"ascii, degenerate twice", Bytes("solid\n" + degenerate + degenerate + "endsolid\n"),
         "all 2 facets are degenerate on the 1/10000 grid (each has two corners on one grid "
         "point)",
         0},
        {"binary, one facet left", BinaryStlBytes(oneLeft, 12), "", 1},
        {"binary, no records", BinaryStlBytes({}, 0), "", 0},
        {"ascii, no facet block", Bytes("solid facet normalised\nendsolid\n"), "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const ScratchStlFile file("reader_vanish", c.file);
        ASSERT_TRUE(file.Written());
        MStlBase mesh;
        const Status s = ReadStlFile(file.Path(), mesh);
        if (c.message.empty()) {
            EXPECT_TRUE(s.ok()) << s.ToString();
        } else {
            EXPECT_EQ(s.code(), StatusCode::InvalidArgument);
            EXPECT_EQ(s.message(), c.message);
        }
        EXPECT_EQ(mesh.FacetCount(), c.facets);
    }
}

// A complete last facet is what makes a text acceptable, and endsolid is not required. A text cut
// inside a facet is refused as Corrupt, with the facet's number and the line of the last word
// before the cut.
TEST(ReadStlFile, RefusesAnAsciiTextThatEndsInsideAFacet) {
    // Facet 3 takes lines 16 to 22.
    const std::string whole = AsciiFile(3);
    // Only the third facet has a vertex line starting with 2, so this finds its first line. `two`
    // is then the solid line and two whole facets, 1 + 2 * 7 = 15 lines, and `third` is the seven
    // lines after them.
    const std::string two = whole.substr(0, whole.find("facet normal 0 0 1\nouter loop\nvertex 2"));
    const std::string third = whole.substr(two.size(), whole.rfind("endsolid") - two.size());
    // Cuts the third facet right behind the first occurrence of `words`. For "vertex 2 1" that is
    // in the second vertex line: 16 facet, 17 outer loop, 18 first vertex, 19 second.
    const auto upTo = [&](const std::string& words) {
        return two + third.substr(0, third.find(words) + words.size());
    };
    // Doubles the line-end characters without adding lines, so the reported line must stay 19;
    // counting CR and LF separately would give a larger number.
    const auto crlf = [](const std::string& text) {
        std::string out;
        for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };
    struct Case {
        const char* why;
        std::string text;
        std::string message;  // empty: accepted
        uint32_t facets = 0;  // accepted
    };
    // A cut after a line feed still reports the line of the last word: after "outer loop\n" it is
    // 17, not 18. The words facet and fa must be told apart by where they stand, since behind
    // solid or endsolid they are a name and elsewhere the start of a new facet.
    const Case cases[] = {
        {"inside the numbers of a vertex", upTo("vertex 2 1"), "facet 3 at line 19"},
        {"inside the numbers, CR LF line ends", crlf(upTo("vertex 2 1")), "facet 3 at line 19"},
        {"after outer loop", upTo("outer loop\n"), "facet 3 at line 17"},
        {"after endloop", upTo("endloop\n"), "facet 3 at line 21"},
        {"inside the word endfacet", upTo("endloop\nendfac"), "facet 3 at line 22"},
        {"inside the first facet", whole.substr(0, whole.find("vertex 0 1")), "facet 1 at line 4"},
        {"at endsolid before the facet ends", "solid x\nfacet normal 0 0 1\nendsolid x\n",
         "facet 1 at line 3"},
        // What ends the text is refused before the corners of the facet it cuts are looked at.
        {"inside a facet with a far corner",
         two + "facet normal 0 0 1 outer loop vertex 1e39 0 0 vertex 0 0 0 vertex 1 0 0",
         "facet 3 at line 16"},
        // Right after the facet before, the text may end inside the opening words.
        {"inside the word facet", two + "fac", "facet 3 at line 16"},
        {"after the word facet", two + "facet\n", "facet 3 at line 16"},
        {"inside the word normal", two + "facet nor", "facet 3 at line 16"},
        // The format does not need endsolid; text after the last facet is passed over.
        {"right after endfacet", two + third, "", 3},
        {"on endfacet, no line feed", two + third.substr(0, third.size() - 1), "", 3},
        {"endsolid named facet", "solid facet\n" + two.substr(11) + "endsolid facet\n", "", 2},
        {"endsolid named fa", two + "endsolid fa", "", 2},
        {"a second solid without facets", whole + "solid more\nendsolid more\n", "", 3},
    };
    for (const Case& c : cases) {
        // The outcome, down to the wording of the message, must not depend on the thread setting.
        for (const int threads : {1, 0}) {
            SCOPED_TRACE(std::string(c.why) + ", threads " + std::to_string(threads));
            const ScratchStlFile file("reader_cut", Bytes(c.text));
            ASSERT_TRUE(file.Written());
            MStlBase mesh;
            mesh.SetThreads(threads);
            const Status s = ReadStlFile(file.Path(), mesh);
            if (c.message.empty()) {
                EXPECT_TRUE(s.ok()) << s.ToString();
                EXPECT_EQ(mesh.FacetCount(), c.facets);
                continue;
            }
            EXPECT_EQ(s.code(), StatusCode::Corrupt);
            EXPECT_EQ(s.message(), "ascii STL ends inside " + c.message);
            EXPECT_EQ(mesh.FacetCount(), 0u);
            EXPECT_EQ(mesh.VertexCount(), 0u);
        }
    }
    // Text that is no STL at all, cut inside its solid line, is refused as a binary file.
    const ScratchStlFile header("reader_cut", Bytes("solid pa"));
    MStlBase mesh;
    EXPECT_EQ(ReadStlFile(header.Path(), mesh).code(), StatusCode::Unsupported);
}

namespace {

// Empty when the two meshes hold the same records in the same order and their reads ended
// alike, else the first difference.
std::string StoreDiffers(const MStlBase& a, const MStlBase& b) {
    if (a.VertexCount() != b.VertexCount() || a.FacetCount() != b.FacetCount() ||
        a.FacetSlots() != b.FacetSlots())
        return "counts differ";
    // The incident lists first: placing them touches the vertices' flags.
    for (MStlVertexRef v = 0; v < a.VertexCount(); ++v)
        if (!std::ranges::equal(a.Incident(v), b.Incident(v)))
            return "facets at vertex " + std::to_string(v);
    for (MStlVertexRef v = 0; v < a.VertexCount(); ++v) {
        const MStlVertex &p = a.Vertex(v), &q = b.Vertex(v);
        if (p.Point() != q.Point() || p.serial != q.serial || p.flags != q.flags)
            return "vertex " + std::to_string(v);
    }
    // Goes over slots and not just the counted facets, so whatever the store holds in its other
    // slots must agree too.
    for (MStlFacetRef f = 0; f < a.FacetSlots(); ++f) {
        const MStlFacet &p = a.Facet(f), &q = b.Facet(f);
        // The normals are compared as 12 raw bytes, three floats, so NaN equals itself and -0
        // differs from 0.
        if (std::memcmp(p.v, q.v, sizeof p.v) != 0 || std::memcmp(p.normal, q.normal, 12) != 0 ||
            p.flags != q.flags || p.visited != q.visited)
            return "facet " + std::to_string(f);
    }
    if (!(a.Box() == b.Box())) return "boxes differ";
    if (a.LastRead().records != b.LastRead().records) return "records read differ";
    if (a.LastRead().collapsed != b.LastRead().collapsed ||
        a.LastRead().repeated != b.LastRead().repeated)
        return "records left out differ";
    if (a.LastRead().status.ToString() != b.LastRead().status.ToString())
        return a.LastRead().status.ToString() + " / " + b.LastRead().status.ToString();
    return "";
}

// 25,000 corners on 4,000 points, in a seeded random order: every position repeats within
// and across the parallel reader's chunks, and some facets have two corners on one point.
std::vector<StlTri> RandomSoup(int facets, uint32_t seed) {
    std::vector<StlTri> out;
    // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence is the same on each
    // platform. The low bits of such a generator repeat after short periods, which is why the
    // corners use the value shifted right by 8.
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int i = 0; i < facets; ++i) {
        StlTri t{{float(next() % 3) - 1.0f, 0.5f, 0.25f}, {}};
        for (auto& corner : t.v) {
            const uint32_t point = next() >> 8;
            corner[0] = float(point % 4000) * 0.0125f;
            corner[1] = float(point % 17);
            corner[2] = -float(point % 4000) * 1e-4f;
        }
        out.push_back(t);
    }
    return out;
}

}  // namespace

TEST(ReadBinary, ReadsAndWritesTheSameOnEveryNumberOfThreads) {
    struct Input {
        std::string why;
        std::vector<uint8_t> bytes;
    };
    std::vector<Input> inputs;
    std::vector<StlTri> soup = RandomSoup(40000, 7);
    inputs.push_back({"soup over several chunks", BinaryStlBytes(soup, 40000)});
    // Enough facets for the links to be placed on several threads, fans of a hundred facets.
    inputs.push_back({"big soup", BinaryStlBytes(RandomSoup(90000, 9), 90000)});
    std::vector<StlTri> strip = StlStrip(70000);
    inputs.push_back(
        {"strip, trailing bytes and a smaller count", BinaryStlBytes(strip, 50000, "", 7)});
    // The bad records lie just before and exactly at 1024 and 16384, as well as at the start and
    // far into the file, so a facet number miscounted at such a boundary would show in the
    // compared status.
    for (const uint32_t at : {0u, 1023u, 1024u, 16383u, 16384u, 37000u}) {
        std::vector<StlTri> bad = soup;
        // Odd positions get NaN and even ones a value beyond the grid, so both kinds of refusal
        // are exercised. The second bad value, 1e30, would be quoted differently, so reporting the
        // wrong one of the two would show.
        bad[at].v[2][1] = at % 2 ? std::numeric_limits<float>::quiet_NaN() : -3e38f;
        bad[at + 2].v[0][0] = 1e30f;  // later in the same block: the first decides
        inputs.push_back({"beyond the grid at " + std::to_string(at), BinaryStlBytes(bad, 40000)});
    }
    std::vector<StlTri> legit = soup;
    legit[5].v[1][2] = -214748.3648f;  // on the grid's lowest line, INT32_MIN itself
    inputs.push_back({"the lowest grid value", BinaryStlBytes(legit, 40000)});
    namespace fs = std::filesystem;
    if (testsupport::HaveCorpus())
        for (const auto& entry : fs::directory_iterator(testsupport::CorpusDir())) {
            if (entry.path().extension() != ".stl") continue;
            inputs.push_back(
                {entry.path().filename().string(), testsupport::ReadFile(entry.path())});
        }
    for (const Input& input : inputs) {
        SCOPED_TRACE(input.why);
        for (const bool computed : {true, false}) {
            MStlBase one;
            MMemFile in(input.bytes);
            // Some inputs are meant to be refused, so the result is kept for comparison instead of
            // being expected to be true. Refused reads are compared and written out like the
            // others.
            const bool read = one.ReadBinary(in, computed);
            MMemFile written;
            written.Reset(0);
            one.WriteBinary(written, true);
            for (const int threads : {0, 3}) {
                SCOPED_TRACE(threads);
                MStlBase many;
                many.SetThreads(threads);
                MMemFile again(input.bytes);
                EXPECT_EQ(many.ReadBinary(again, computed), read);
                EXPECT_EQ(StoreDiffers(one, many), "");
                MMemFile out;
                out.Reset(0);
                many.WriteBinary(out, true);
                // Writing is held to the same standard as reading: the bytes must be equal, not
                // just the meshes they describe.
                EXPECT_TRUE(std::ranges::equal(out.Bytes(), written.Bytes()));
            }
        }
        // A stream that fails part-way ends both reads alike.
        if (input.bytes.size() > 200000) {
            MStlBase one, many;
            many.SetThreads(0);
            // The limit is 84 + 1,000,000 + 17 = 1,000,101 bytes, 17 bytes into record 20001, so
            // in a longer input the cut falls inside a record. Both reads need a stream of their
            // own because each moves its position and records its error.
            FailingReads a(input.bytes, 84 + 50 * 20000 + 17), b(input.bytes, 84 + 50 * 20000 + 17);
            EXPECT_EQ(one.ReadBinary(a, true), many.ReadBinary(b, true));
            EXPECT_EQ(StoreDiffers(one, many), "");
        }
    }
}

TEST(ReadAscii, ReadsTheSameOnEveryNumberOfThreads) {
    // Regular texts are parsed in ranges of a megabyte; everything else must come out as the
    // sequential scanner reads it, which decides for the irregular ones.
    std::string soup = "solid soup\n";
    const std::vector<StlTri> tris = RandomSoup(24000, 11);
    char number[48];
    // The buffer is shared by all calls and overwritten by the next one, so the text is copied
    // into a string before returning. Several calls can then stand in one expression.
    const auto text = [&](float v) {
        std::snprintf(number, sizeof number, "%.6e", double(v));
        return std::string(number);
    };
    for (const StlTri& t : tris) {
        std::string c[3];
        for (int k = 0; k < 3; ++k)
            c[k] = text(t.v[k][0]) + " " + text(t.v[k][1]) + " " + text(t.v[k][2]);
        soup +=
            AsciiStlFacet(text(t.n[0]) + " " + text(t.n[1]) + " " + text(t.n[2]), c[0], c[1], c[2]);
    }
    soup += "endsolid soup\n";
    ASSERT_GT(soup.size(), size_t(3) << 20) << "several ranges";
    // Starts searching at half the size, so the insertions land between two facets deep inside the
    // text, after a long regular part that ranges could already have been parsed from.
    const size_t middle = soup.find("facet normal", soup.size() / 2);
    const auto with = [&](size_t at, const std::string& insert) {
        std::string s = soup;
        s.insert(at, insert);
        return s;
    };
    struct Input {
        const char* why;
        std::string text;
        bool inRanges;  // read in ranges, else left to the sequential scanner
    };
    // The flag states whether the text is regular enough to be parsed in ranges. The tail case
    // inserts at 9, which is the line feed, "vertex " and one digit, so 2.5 becomes "21.5x .5". A
    // text cut inside a block still goes in ranges, while one ending in the word facet does not.
    std::vector<Input> inputs = {
        {"regular", soup, true},
        {"two solids", with(middle, "endsolid soup\nsolid again\n"), true},
        {"a solid named facet", with(middle, "endsolid facet\nsolid x\n"), false},
        {"a stray word in a block", with(soup.find("outer loop", middle), "stray "), false},
        {"a number with a tail", with(soup.find("\nvertex", middle) + 9, "1.5x "), false},
        {"a long word between facets", with(middle, std::string(100, 'w') + "\n"), false},
        {"a NUL byte", with(middle, std::string(1, '\0')), false},
        {"CR LF line ends",
         [&] {
             std::string s;
             for (char ch : soup) s += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
             return s;
         }(),
         true},
        {"ends inside a block", soup.substr(0, soup.rfind("endloop")), true},
        {"ends on endfacet", soup.substr(0, soup.rfind("endfacet") + 8), true},
        // Whether these end inside a facet depends on the words before them.
        {"ends inside the word facet", soup.substr(0, soup.rfind("facet normal") + 3), false},
        {"ends on the word facet", soup.substr(0, soup.rfind("facet normal") + 5), false},
        {"no solid", soup.substr(6), false},
        {"beyond the grid",
         [&] {
             std::string s = soup;
             // Skips the line feed and "vertex ", 8 characters, to the start of the number, which
             // is then replaced up to the next blank. The text stays regular, so the range parser
             // accepts it and the refusal has to come from the check of the coordinates.
             const size_t at = s.find("\nvertex ", middle) + 8;
             return s.replace(at, s.find(' ', at) - at, "3e38");
         }(),
         true},
    };
    // Tests the choice of path on its own. The comparison below could not show it, since a parser
    // that left every text to the sequential scanner would also give equal meshes.
    for (const Input& input : inputs) {
        MMemFile in = Stream(input.text);
        std::vector<mesh::detail::AsciiFacet> facets;
        EXPECT_EQ(mesh::detail::ParseAsciiInRanges(in, 0, &facets), input.inRanges) << input.why;
    }
    namespace fs = std::filesystem;
    // The corpus files have to be added after the loop above, because their `inRanges` is just
    // filled in with false and says nothing about how they are parsed.
    if (testsupport::HaveCorpus())
        for (const auto& entry : fs::directory_iterator(testsupport::CorpusDir())) {
            if (entry.path().extension() != ".stl") continue;
            inputs.push_back({"corpus", testsupport::ReadText(entry.path()), false});
        }
    for (const Input& input : inputs) {
        SCOPED_TRACE(input.why);
        MStlBase one;
        MMemFile a = Stream(input.text);
        // May be false, since the list holds cut texts and one beyond the grid. The threaded reads
        // must then fail in the same way, with the same status text and the same contents.
        const bool read = one.ReadAscii(a, true);
        for (const int threads : {0, 3}) {
            MStlBase many;
            many.SetThreads(threads);
            MMemFile b = Stream(input.text);
            EXPECT_EQ(many.ReadAscii(b, true), read);
            EXPECT_EQ(StoreDiffers(one, many), "");
        }
    }
}
