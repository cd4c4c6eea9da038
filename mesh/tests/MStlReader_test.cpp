#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "MeshTestUtil.h"
#include "foundation/MMemFile.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlCompare.h"
#include "mesh/MStlFileReader.h"

using namespace meshtest;

namespace {

struct Tri {
    float n[3];
    float v[3][3];
};

// A binary STL: the header text padded with spaces, `count` in the count field, and the
// records, then `trailing` extra bytes.
std::vector<uint8_t> BinaryStl(const std::vector<Tri>& tris, int32_t count,
                               const std::string& header = "", size_t trailing = 0) {
    std::vector<uint8_t> out(80, ' ');
    std::memcpy(out.data(), header.data(), std::min<size_t>(header.size(), 80));
    for (int k = 0; k < 4; ++k)
        out.push_back(uint8_t(uint32_t(count) >> (8 * k)));
    for (const Tri& t : tris) {
        uint8_t rec[50] = {};
        std::memcpy(rec, t.n, 12);
        std::memcpy(rec + 12, t.v, 36);
        out.insert(out.end(), rec, rec + 50);
    }
    out.insert(out.end(), trailing, 0);
    return out;
}

// k distinct, non-degenerate triangles.
std::vector<Tri> Strip(int k) {
    std::vector<Tri> out;
    for (int i = 0; i < k; ++i)
        out.push_back({{0, 0, 1}, {{float(i), 0, 0}, {float(i) + 1, 0, 0}, {float(i), 1, 0}}});
    return out;
}

MMemFile Stream(const std::string& text) {
    return MMemFile(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()),
                                             text.size()));
}

std::string AsciiFacet(const char* n, const char* a, const char* b, const char* c) {
    return std::string("facet normal ") + n + "\nouter loop\nvertex " + a + "\nvertex " + b +
           "\nvertex " + c + "\nendloop\nendfacet\n";
}

uint32_t ReadAsciiText(const std::string& text, MStlBase& mesh) {
    MMemFile in = Stream(text);
    mesh.ReadAscii(in, true);
    return mesh.FacetCount();
}

}  // namespace

TEST(IsAsciiStl, LooksForFacetNormalInAnyCaseWithinTheFirst300Bytes) {
    struct Case {
        const char* why;
        std::string head;
        bool ascii;
    };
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
    std::vector<uint8_t> bin = BinaryStl(Strip(1), 1, "exported: FACET NORMAL test");
    MMemFile b(bin);
    EXPECT_TRUE(IsAsciiStl(b));
}

TEST(ReadBinary, TakesTheRecordCountFromTheLengthUnlessTrailingBytesFollowFewerRecords) {
    struct Case {
        const char* why;
        int records;       // records present
        int32_t header;    // count field
        size_t trailing;   // bytes after the records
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
        MMemFile in(BinaryStl(Strip(c.records), c.header, "", c.trailing));
        MStlBase mesh;
        EXPECT_TRUE(mesh.ReadBinary(in, true));
        EXPECT_EQ(mesh.FacetCount(), c.expected);
    }
    std::vector<uint8_t> shortFile(84, 0);
    shortFile[80] = 3;
    MMemFile in(shortFile);
    MStlBase mesh;
    EXPECT_TRUE(mesh.ReadBinary(in, true));
    EXPECT_EQ(mesh.FacetCount(), 0u);
}

TEST(ReadBinary, ComputesOrKeepsNormalsWeldsCornersAndKeepsRepeatedFacets) {
    std::vector<Tri> tris = Strip(2);
    tris[0].n[0] = 5.0f;  // not a unit normal
    tris.push_back(tris[1]);                 // repeated facet: binary files keep it
    tris.push_back({{0, 0, 1}, {{0, 0, 0}, {0.00001f, 0, 0}, {0, 1, 0}}});  // welds away
    const std::vector<uint8_t> bytes = BinaryStl(tris, 4);
    MStlBase computed;
    MMemFile a(bytes);
    computed.ReadBinary(a, true);
    EXPECT_EQ(computed.FacetCount(), 3u);
    EXPECT_EQ(computed.VertexCount(), 5u);
    EXPECT_EQ(computed.Facet(0).normal[0], 0.0f);
    EXPECT_EQ(computed.Facet(0).normal[2], 1.0f);
    MStlBase kept;
    MMemFile b(bytes);
    kept.ReadBinary(b, false);
    EXPECT_EQ(kept.Facet(0).normal[0], 5.0f);
    const MStlBox box{0, 20000, 0, 10000, 0, 0};
    EXPECT_EQ(kept.Box(), box);
}

TEST(ReadBinary, ReadsARangeOfRecords) {
    MMemFile in(BinaryStl(Strip(6), 6));
    MStlBase mesh;
    mesh.ReadBinaryRange(in, 2, 4, true);
    EXPECT_EQ(mesh.FacetCount(), 3u);
    EXPECT_EQ(mesh.Box().minX, 10000);
    MStlBase none;
    MMemFile again(BinaryStl(Strip(6), 6));
    none.ReadBinaryRange(again, 5, 3, true);
    EXPECT_EQ(none.FacetCount(), 0u);
}

TEST(ReadAscii, ReadsKeywordsInAnyCaseAndKeepsTheFilesNormals) {
    const std::string text = "SOLID part\n" +
                             AsciiFacet("0 0 2", "0 0 0", "1 0 0", "0 1 0") +
                             "FACET NORMAL 0 0 1 OUTER LOOP VERTEX 1 0 0 VERTEX 1 1 0 "
                             "VERTEX 0 1 0 ENDLOOP ENDFACET\nendsolid part";
    MStlBase mesh;
    EXPECT_EQ(ReadAsciiText(text, mesh), 2u);
    EXPECT_EQ(mesh.VertexCount(), 4u);
    EXPECT_EQ(mesh.Facet(0).normal[2], 2.0f) << "not normalised";
}

TEST(ReadAscii, DropsRepeatsInTheSameOrderOnlyAndReadsSeveralSolidsAsOne) {
    const std::string f1 = AsciiFacet("0 0 1", "0 0 0", "1 0 0", "0 1 0");
    const std::string f1Rotated = AsciiFacet("0 0 1", "1 0 0", "0 1 0", "0 0 0");
    const std::string f1Reversed = AsciiFacet("0 0 -1", "0 0 0", "0 1 0", "1 0 0");
    const std::string f2 = AsciiFacet("0 0 1", "5 0 0", "6 0 0", "5 1 0");
    MStlBase mesh;
    EXPECT_EQ(ReadAsciiText("solid a\n" + f1 + f1Rotated + f1Reversed +
                                "endsolid a\nsolid b\n" + f2 + "endsolid b\n",
                            mesh),
              3u);
}

TEST(ReadAscii, LosesWhatTheKeywordSearchRunsOver) {
    const std::string f1 = AsciiFacet("0 0 1", "0 0 0", "1 0 0", "0 1 0");
    const std::string f2 = AsciiFacet("0 0 1", "5 0 0", "6 0 0", "5 1 0");
    const std::string f3 = AsciiFacet("0 0 1", "8 0 0", "9 0 0", "8 1 0");
    std::string noEndloop = f2;
    noEndloop.erase(noEndloop.find("endloop"), 8);
    struct Case {
        const char* why;
        std::string text;
        uint32_t facets;
    };
    const Case cases[] = {
        // The search for "endloop" runs into the next facet, which is lost with this one's
        // corners read from it.
        {"missing endloop", "solid\n" + f1 + noEndloop + f3 + "endsolid\n", 2},
        {"no solid keyword", f1 + f2, 0},
        {"cut inside a facet", "solid\n" + f1 + f2.substr(0, 40), 1},
        {"last word is endfacet", "solid\n" + f1.substr(0, f1.size() - 1), 1},
        {"a facet of one repeated corner", "solid\n" + AsciiFacet("0 0 1", "0 0 0", "1 0 0", "0.00001 0 0"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MStlBase mesh;
        EXPECT_EQ(ReadAsciiText(c.text, mesh), c.facets);
    }
}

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
    EXPECT_EQ(out.Tell(), 84) << "left after the count field";
    const uint8_t* header = out.GetBuffer();
    EXPECT_EQ(header[0], ' ');
    EXPECT_EQ(header[79], ' ');
    EXPECT_EQ(header[80], 12);
    out.Reopen(kModeRead);
    MStlBase back;
    back.ReadBinary(out, true);
    MStlBase cube;
    Cube(cube, 12345);
    std::string why;
    EXPECT_TRUE(SameMesh(back, cube, &why)) << why;
}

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

TEST(ReadStlFile, RefusesBinaryLengthsThatAreNotWholeRecords) {
    const std::string dir = TRIVAULT_BINARY_DIR;
    struct Case {
        size_t records;
        size_t trailing;
        bool accepted;
    };
    const Case cases[] = {{1, 0, true}, {2, 0, true}, {1, 1, false}, {0, 0, true}};
    for (const Case& c : cases) {
        const std::string path = dir + "/reader_case.stl";
        const std::vector<uint8_t> bytes = BinaryStl(Strip(int(c.records)), int32_t(c.records),
                                                     "", c.trailing);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        MStlBase mesh;
        uint32_t form = 0;
        const Status s = ReadStlFile(path, mesh, &form);
        EXPECT_EQ(s.ok(), c.accepted) << bytes.size() << " bytes: " << s.ToString();
        EXPECT_EQ(form, kStlSourceBinary);
        if (s.ok()) {
            EXPECT_EQ(mesh.FacetCount(), c.records);
        } else {
            EXPECT_EQ(s.code(), StatusCode::Unsupported);
            EXPECT_EQ(mesh.FacetCount(), 0u);
        }
        std::remove(path.c_str());
    }
    MStlBase mesh;
    EXPECT_EQ(ReadStlFile(dir + "/no/such/file.stl", mesh).code(), StatusCode::NotFound);
}
