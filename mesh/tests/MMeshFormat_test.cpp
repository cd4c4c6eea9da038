/*
 * Checks that OBJ, PLY and 3MF files read to the same mesh as an STL file of the same facets, that
 * written meshes read back unchanged, and that broken or oversized files are refused with a
 * message naming the problem. Builder functions turn a list of facets into file text or bytes; the
 * tests write these to a folder, read them back and compare through SameMesh, mostly against a
 * mesh that was itself read from STL. 3MF input is put together with M3mfPackage or, to control
 * the declared sizes, byte by byte as a zip archive. Each test has its own TempFolder, so names
 * such as "part.stl" and "plate.3mf" can recur between tests without clashing.
 */
#include "mesh/MMeshFormat.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "M3mfPackage.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlCompare.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestFiles.h"
#include "testsupport/TestStl.h"

#if defined(__SANITIZE_ADDRESS__)
// lib3mf 1.8 leaves a few hundred bytes of libzip's behind for each package it reads or
// writes (no frame of this program holds them): not ours to free, and LeakSanitizer would fail
// every test that reads or writes a 3MF file.
extern "C" const char* __lsan_default_suppressions() { return "leak:libzip.so\n"; }
#endif

namespace {

using testsupport::StlFacet;
using testsupport::TempFolder;

// A sheet with a fold and a repeated and a collapsed facet, so that welding, repeats and
// collapses all show: what each format must give exactly as its STL file does.
std::vector<StlFacet> Fixture() {
    std::vector<StlFacet> f = testsupport::StlSheet(3, 2, 4);
    for (const StlFacet& t : testsupport::StlTetrahedron(2.5f)) f.push_back(t);
    f.push_back(f[1]);                                                   // repeated
    f.push_back({{0, 0, 0}, {{0, 0, 0}, {0.00001f, 0, 0}, {1, 1, 1}}});  // collapsed
    return f;
}

// Nine significant digits are enough for a float to come back bit for bit from decimal text, so a
// difference between two formats cannot come from the printing. The longest result, such as
// -1.17549435e-38, fits the buffer easily.
std::string Number(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", double(v));
    return text;
}

// Corners one vertex each, as some exporters write: the reader's weld must merge them.
std::string UnindexedObj(const std::vector<StlFacet>& facets) {
    // The mtllib line names a file that the tests do not write, so reading must not depend on the
    // material file being there.
    std::string text = "# exported\no sheet\nmtllib none.mtl\n";
    for (size_t i = 0; i < facets.size(); ++i) {
        for (const auto& c : facets[i].v)
            text += "v " + Number(c[0]) + " " + Number(c[1]) + " " + Number(c[2]) + "\n";
        // Relative numbers (back from the vertices read so far) and the v/vt/vn forms, in turn.
        const size_t k = 3 * i + 1;
        // Vertex numbers count from 1. Facet 2 has k = 7 and becomes "f 7 8 9"; facet 1 is written
        // right after vertices 4, 5 and 6, so -3, -2 and -1 mean those. The numbers after the
        // slashes point at texture and normal entries the file does not have, so the reader has to
        // take the vertex number alone.
        text += i % 2 ? "f -3/1 -2/1/1 -1//1\n"
                      : "f " + std::to_string(k) + " " + std::to_string(k + 1) + " " +
                            std::to_string(k + 2) + "\n";
    }
    return text;
}

// The ASCII STL file of the facets: its reader leaves repeated facets out, as the indexed
// formats' readers do.
std::string AsciiStl(const std::vector<StlFacet>& facets) {
    const auto triple = [](const float* v) {
        return Number(v[0]) + " " + Number(v[1]) + " " + Number(v[2]);
    };
    std::string text = "solid test\n";
    for (const StlFacet& f : facets)
        text +=
            testsupport::AsciiStlFacet(triple(f.n), triple(f.v[0]), triple(f.v[1]), triple(f.v[2]));
    return text + "endsolid test\n";
}

// A PLY file of the facets, one vertex a corner, with the vertex coordinates as floats
// among other properties, in the given encoding.
std::string UnindexedPly(const std::vector<StlFacet>& facets, const std::string& encoding) {
    std::string text = "ply\nformat " + encoding + " 1.0\ncomment made by the test\n";
    text += "element vertex " + std::to_string(3 * facets.size()) + "\n";
    // With red in front, the floats of a binary vertex begin at byte 1 of a 13-byte record, so a
    // reader must go by the declared properties and cannot assume that x comes first or is
    // aligned.
    text += "property uchar red\nproperty float x\nproperty float y\nproperty float z\n";
    text += "element face " + std::to_string(facets.size()) + "\n";
    text += "property list uchar int vertex_indices\nproperty ushort flags\nend_header\n";
    // The bytes are taken in memory order and reversed for big endian, which presumes a
    // little-endian host. The int32 value 1 lies in memory as 01 00 00 00 and goes out as 00 00 00
    // 01.
    const bool big = encoding == "binary_big_endian";
    const auto put = [&](const void* p, size_t n) {
        const auto* b = static_cast<const char*>(p);
        for (size_t i = 0; i < n; ++i) text += b[big ? n - 1 - i : i];
    };
    for (const StlFacet& f : facets)
        for (const auto& c : f.v) {
            if (encoding == "ascii") {
                text += "7 " + Number(c[0]) + " " + Number(c[1]) + " " + Number(c[2]) + "\n";
                continue;
            }
            const uint8_t red = 7;
            put(&red, 1);
            for (const float v : c) put(&v, 4);
        }
    for (size_t i = 0; i < facets.size(); ++i) {
        // PLY counts vertices from 0 where OBJ counts from 1: facet 2 names 6, 7 and 8 here.
        const int32_t k = int32_t(3 * i);
        if (encoding == "ascii") {
            text += "3 " + std::to_string(k) + " " + std::to_string(k + 1) + " " +
                    std::to_string(k + 2) + " 0\n";
            continue;
        }
        const uint8_t three = 3;
        put(&three, 1);
        for (int32_t v = k; v < k + 3; ++v) put(&v, 4);
        // A property after the list makes a binary face 1 + 12 + 2 = 15 bytes long. A reader that
        // did not step over it would start the next face two bytes early.
        const uint16_t flags = 0;
        put(&flags, 2);
    }
    return text;
}

// The extension in the name picks the reader, and `make` gives the file's content from the facets.
struct Written {
    std::string name;
    std::function<std::string(const std::vector<StlFacet>&)> make;
};

TEST(MeshFormat, EveryFormatReadsToTheMeshOfItsStlFile) {
    TempFolder dir;
    const std::vector<StlFacet> facets = Fixture();
    testsupport::WriteFile(dir.Path() / "part.stl", AsciiStl(facets));
    MStlBase stl;
    MMeshReadInfo stlInfo;
    ASSERT_TRUE(ReadMeshFile(dir.PathOf("part.stl"), stl, &stlInfo).ok());
    // Guards the comparison below: if the fixture lost its repeated facet, the formats would agree
    // without their handling of repeats having been tried.
    ASSERT_EQ(stlInfo.repeated, 1u);

    const std::vector<Written> files = {
        {"part.obj", UnindexedObj},
        {"ascii.ply", [](const auto& f) { return UnindexedPly(f, "ascii"); }},
        {"little.ply", [](const auto& f) { return UnindexedPly(f, "binary_little_endian"); }},
        {"big.ply", [](const auto& f) { return UnindexedPly(f, "binary_big_endian"); }},
    };
    for (const Written& w : files) {
        SCOPED_TRACE(w.name);
        testsupport::WriteFile(dir.Path() / w.name, w.make(facets));
        MStlBase mesh;
        MMeshReadInfo info;
        const Status s = ReadMeshFile(dir.PathOf(w.name), mesh, &info);
        ASSERT_TRUE(s.ok()) << s.message();
        std::string why;
        EXPECT_TRUE(SameMesh(stl, mesh, &why)) << why;
        EXPECT_EQ(mesh.VertexCount(), stl.VertexCount());
        EXPECT_EQ(mesh.FacetCount(), stl.FacetCount());
        // Records counts the facets as the file has them, so the collapsed and the repeated one
        // are included although both are left out of the mesh.
        EXPECT_EQ(info.records, facets.size());
        EXPECT_EQ(info.collapsed, 1u);
        EXPECT_EQ(info.repeated, 1u);
    }
}

TEST(MeshFormat, IndexedWritersRoundTripTheSameMesh) {
    TempFolder dir;
    testsupport::WriteFile(dir.Path() / "part.stl", AsciiStl(Fixture()));
    MStlBase stl;
    ASSERT_TRUE(ReadMeshFile(dir.PathOf("part.stl"), stl).ok());
    for (const char* form : {"stl", "stl-ascii", "obj", "ply", "3mf"}) {
        SCOPED_TRACE(form);
        MMeshOutForm out;
        ASSERT_TRUE(ParseMeshOutForm(form, &out));
        // The form is part of the file name, so that "stl" and "stl-ascii" get separate files even
        // when their extension is the same.
        const std::string path = dir.PathOf(std::string("out_") + form + MeshOutExtension(out));
        uint32_t written = 0;
        ASSERT_TRUE(WriteMeshFile(path, stl, out, &written).ok());
        EXPECT_EQ(written, stl.FacetCount());
        MStlBase back;
        const Status s = ReadMeshFile(path, back);
        ASSERT_TRUE(s.ok()) << s.message();
        std::string why;
        EXPECT_TRUE(SameMesh(stl, back, &why)) << why;
    }
    // Far from the origin a float cannot hold every grid position; the indexed forms do.
    MStlBase far;
    // Between 2^30 and 2^31 neighbouring floats lie 128 apart. As a float, both 2000000001 and
    // 2000000001 - 3 become 2000000000, so vertices a and b would get the same x. The value and
    // its negative still fit an int32.
    const int32_t big = 2'000'000'001;
    const MStlVertexRef a = far.AddVertex(big, 1, 0, false);
    const MStlVertexRef b = far.AddVertex(big - 3, 7, 0, false);
    const MStlVertexRef c = far.AddVertex(big, -big, 5, false);
    far.AddFacet(a, b, c, 0);
    for (const MMeshOutForm out : {MMeshOutForm::kObj, MMeshOutForm::kPly}) {
        const std::string path = dir.PathOf(std::string("far") + MeshOutExtension(out));
        ASSERT_TRUE(WriteMeshFile(path, far, out).ok());
        MStlBase back;
        ASSERT_TRUE(ReadMeshFile(path, back).ok());
        std::string why;
        EXPECT_TRUE(SameMesh(far, back, &why)) << MeshOutExtension(out) << ": " << why;
    }
}

TEST(MeshFormat, PolygonsAreFannedFromTheirFirstCorner) {
    TempFolder dir;
    // A unit square as one quad and as a pentagon with a corner on an edge.
    testsupport::WriteFile(dir.Path() / "quad.obj",
                           "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0.5 1 0\nf 1 2 3 5 4\n");
    // The same five corners as in the OBJ file, numbered from 0, with double coordinates and a
    // uint list: property types that UnindexedPly does not use.
    testsupport::WriteFile(dir.Path() / "quad.ply",
                           "ply\nformat ascii 1.0\nelement vertex 5\nproperty double x\n"
                           "property double y\nproperty double z\nelement face 1\n"
                           "property list uchar uint vertex_indices\nend_header\n"
                           "0 0 0\n1 0 0\n1 1 0\n0 1 0\n0.5 1 0\n5 0 1 2 4 3\n");
    // The corners in face order are (0,0), (1,0), (1,1), (0.5,1) and (0,1). Keeping the first and
    // stepping along the others gives n - 2 = 3 triangles. The order matters: a fan from (1,1)
    // would contain a triangle with its three corners on the top edge, which has no area.
    const std::vector<StlFacet> fan = {
        {{0, 0, 1}, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}},
        {{0, 0, 1}, {{0, 0, 0}, {1, 1, 0}, {0.5f, 1, 0}}},
        {{0, 0, 1}, {{0, 0, 0}, {0.5f, 1, 0}, {0, 1, 0}}},
    };
    ASSERT_TRUE(testsupport::WriteBinaryStl(dir.Path() / "fan.stl", fan));
    MStlBase stl;
    ASSERT_TRUE(ReadMeshFile(dir.PathOf("fan.stl"), stl).ok());
    for (const char* name : {"quad.obj", "quad.ply"}) {
        MStlBase mesh;
        ASSERT_TRUE(ReadMeshFile(dir.PathOf(name), mesh).ok()) << name;
        std::string why;
        EXPECT_TRUE(SameMesh(stl, mesh, &why)) << name << ": " << why;
    }
}

std::string PlyHead(const std::string& elements) {
    return "ply\nformat binary_little_endian 1.0\n" + elements + "end_header\n";
}

TEST(MeshFormat, HostileOrBrokenFilesAreRefusedNamingTheProblem) {
    const std::string xyz = "property float x\nproperty float y\nproperty float z\n";
    const std::string list = "property list uchar int vertex_indices\n";
    // Three vertices of three 4-byte floats, as `xyz` declares them, so the next byte in the file
    // is the list count of face 0.
    std::string threeVertices(36, '\0');
    const struct {
        const char* file;
        std::string text;
        StatusCode code;
        // A fragment that must occur somewhere in the message, so the wording around it may change
        // without breaking the test.
        const char* says;
    } cases[] = {
        {"a.obj", "v 0 0 0\nv 1 0 0\n\nf 1 2 40\n", StatusCode::InvalidArgument,
         "OBJ face on line 4 names vertex 40 of 2"},
        {"b.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -1 -2 -4\n", StatusCode::InvalidArgument,
         "OBJ face on line 4 names vertex -4 of 3"},
        {"c.obj", "v 0 0 0\nv 1 0 0\nf 1 2\n", StatusCode::InvalidArgument,
         "OBJ face on line 3 has fewer than 3 corners"},
        {"d.obj", "v 0 0 1e30\n", StatusCode::InvalidArgument,
         "of the OBJ vertex on line 1 is beyond the grid's range"},
        {"e.obj", "v 0 zero 0\n", StatusCode::InvalidArgument, "\"zero\" is not a number"},
        {"f.obj", "v 0 0 0\nv 0.00001 0 0\nv 1 1 1\nf 1 2 3\n", StatusCode::InvalidArgument,
         "the file's only facet is degenerate"},
        {"g.ply", PlyHead("element vertex 4000000000\n" + xyz), StatusCode::InvalidArgument,
         "element \"vertex\" claims 4000000000 records, more than the file's 0"},
        {"h.ply",
         PlyHead("element vertex 3\n" + xyz + "element face 1\n" + list) + threeVertices + "\xff",
         StatusCode::InvalidArgument, "face 0 list vertex_indices claims 255 entries"},
        {"i.ply",
         PlyHead("element vertex 3\n" + xyz + "element face 1\n" + list) + threeVertices +
             std::string("\x03\x00\x00\x00\x00\x01\x00\x00\x00\x09\x00\x00\x00", 13),
         StatusCode::InvalidArgument, "PLY face 0 names vertex 9 of 3"},
        {"j.ply", "ply\nformat ascii 1.0\nelement vertex 1\n", StatusCode::InvalidArgument,
         "header has no end_header line"},
        {"k.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nend_header\n0\n",
         StatusCode::InvalidArgument, "vertex element lacks one of the properties"},
        {"l.ply", PlyHead("element vertex 1\nproperty quad x\n"), StatusCode::InvalidArgument,
         "property type \"quad\" on header line 4 is unknown"},
        {"m.ply", "ply\nformat ascii 1.0\nelement vertex 1\n" + xyz + "end_header\n0 0 nan\n",
         StatusCode::InvalidArgument, "of PLY vertex 0 is not a number"},
        {"n.xyz", "v 0 0 0\n", StatusCode::Unsupported, "\".xyz\" is not a mesh format"},
        {"missing.ply", "", StatusCode::NotFound, "cannot open"},
    };
    TempFolder dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // This file is left unwritten on purpose, so that opening it fails.
        if (std::string(c.file) != "missing.ply")
            testsupport::WriteFile(dir.Path() / c.file, c.text);
        MStlBase mesh;
        const Status s = ReadMeshFile(dir.PathOf(c.file), mesh);
        EXPECT_EQ(s.code(), c.code) << s.message();
        EXPECT_NE(s.message().find(c.says), std::string::npos) << s.message();
        // A refused file must leave the mesh empty, even where good vertices come before the
        // fault, as in i.ply with three vertices ahead of its bad face.
        EXPECT_EQ(mesh.FacetCount(), 0u);
        EXPECT_EQ(mesh.VertexCount(), 0u);
    }
}

TEST(MeshFormat, TheTableNamesFormatsByExtensionAndEstimatesTriangles) {
    // Letter case does not count, and a dot in a folder's name is not taken for the start of the
    // extension.
    for (const char* yes : {"a.stl", "B.STL", "dir.x/c.obj", "d.Ply"})
        EXPECT_TRUE(IsImportable(yes)) << yes;
    // What counts is the part after the last dot of the last path component: "stl" has no dot, the
    // dot in "a.stl/b" belongs to a folder, and "a.obj.txt" ends in .txt.
    for (const char* no : {"a.vnx", "stl", "a.stl/b", "a.obj.txt", ""})
        EXPECT_FALSE(IsImportable(no)) << no;
    ASSERT_NE(FindMeshFormat("x.ply"), nullptr);
    EXPECT_STREQ(FindMeshFormat("x.ply")->mimeType, "application/x-ply");
    EXPECT_EQ(ImportableExtensionList(" "), ".stl .obj .ply .3mf");
    TempFolder dir;
    // The elements declare no properties, so there are no coordinates or corner lists to read, and
    // the 7 has to come from the count in the header.
    testsupport::WriteFile(dir.Path() / "a.ply",
                           PlyHead("element vertex 3\nelement face 7\n") + std::string(400, '\0'));
    EXPECT_EQ(EstimateMeshTriangles(dir.PathOf("a.ply")), 7u);
    ASSERT_TRUE(testsupport::WriteBinaryStl(dir.Path() / "a.stl", testsupport::StlStrip(9)));
    EXPECT_EQ(EstimateMeshTriangles(dir.PathOf("a.stl")), 9u);
}

}  // namespace

namespace {

// The mesh of the facets, each corner moved by `move`, as its ASCII STL file reads.
MStlBase* Moved(const std::vector<StlFacet>& facets, const std::function<void(float*)>& move,
                const TempFolder& dir, const std::string& name) {
    // Works on a copy, so the caller's facets stay as they are. Corners are moved but the stored
    // normals are not. The caller owns the returned mesh. The read is checked with EXPECT because
    // ASSERT needs a function returning void, so after a failed read the mesh is still returned.
    std::vector<StlFacet> moved = facets;
    for (StlFacet& f : moved)
        for (auto& c : f.v) move(c);
    testsupport::WriteFile(dir.Path() / name, AsciiStl(moved));
    auto* mesh = new MStlBase;
    EXPECT_TRUE(ReadMeshFile(dir.PathOf(name), *mesh).ok());
    return mesh;
}

TEST(MeshFormat, A3mfBuildItemIsOnePartPlacedByItsTransforms) {
    using mesh::detail::M3mfPackage;
    using mesh::detail::M3mfTransform;
    TempFolder dir;
    const std::vector<StlFacet> cube = Fixture();
    testsupport::WriteFile(dir.Path() / "cube.stl", AsciiStl(cube));
    MStlBase stl;
    ASSERT_TRUE(ReadMeshFile(dir.PathOf("cube.stl"), stl).ok());

    // Each row gives one output coordinate, with the translation in the fourth column. `shift`
    // takes (x, y, z) to (x + 10, y, z - 2), and `turn` takes it to (-y, x, z), a quarter turn
    // about z that moves (1, 0, 0) to (0, 1, 0).
    const M3mfTransform shift = {{{1, 0, 0, 10}, {0, 1, 0, 0}, {0, 0, 1, -2}}};
    const M3mfTransform turn = {{{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}}};
    M3mfPackage package;
    // Handles filled in by the Add calls. An object has to be added before a component or a build
    // item can name it, which fixes the order of the calls below.
    size_t bolt = 0, unnamed = 0, pair = 0;
    ASSERT_TRUE(package.AddMesh("bolt", stl, &bolt).ok());
    ASSERT_TRUE(package.AddMesh("", stl, &unnamed).ok());
    ASSERT_TRUE(package.AddComponents("pair", {{bolt, shift}, {bolt, turn}}, &pair).ok());
    ASSERT_TRUE(package.AddBuildItem(bolt, nullptr).ok());
    // This object has no name, so its part is expected to be called after the file, "plate".
    ASSERT_TRUE(package.AddBuildItem(unnamed, &turn).ok());
    ASSERT_TRUE(package.AddBuildItem(pair, &shift).ok());
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(package.Write(&bytes).ok());
    testsupport::WriteFile(dir.Path() / "plate.3mf", bytes);
    // The package is a sound zip archive to other tools too.
    if (std::system("command -v unzip >/dev/null") == 0) {
        EXPECT_EQ(std::system(("unzip -tq '" + dir.PathOf("plate.3mf") + "' >/dev/null").c_str()),
                  0);
    }

    std::vector<MMeshFilePart> parts;
    const Status s = ReadMeshFileParts(dir.PathOf("plate.3mf"), false, &parts);
    ASSERT_TRUE(s.ok()) << s.message();
    ASSERT_EQ(parts.size(), 3u);
    const auto turnCorner = [](float* c) {
        // Kept because c[0] is overwritten before c[1] needs the old x.
        const float x = c[0];
        c[0] = -c[1];
        c[1] = x;
    };
    const auto shiftCorner = [](float* c) {
        c[0] += 10;
        c[2] -= 2;
    };
    std::unique_ptr<MStlBase> expectTurned(Moved(cube, turnCorner, dir, "turned.stl"));
    // The pair: the bolt shifted and the bolt turned, both then shifted.
    std::vector<StlFacet> both;
    // A component's own transform comes first and the build item's second. Corner (1, 0, 0) of the
    // turned bolt goes to (0, 1, 0) and then to (10, 1, -2); in the other order it would end at
    // (0, 11, -2).
    for (const auto& move :
         {std::function<void(float*)>(shiftCorner), std::function<void(float*)>(turnCorner)})
        for (StlFacet f : cube) {
            for (auto& c : f.v) {
                move(c);
                shiftCorner(c);
            }
            both.push_back(f);
        }
    // The corners were already moved above, so nothing is left to do to them here.
    std::unique_ptr<MStlBase> expectPair(Moved(
        both, [](float*) {}, dir, "pair.stl"));
    // In the order of the AddBuildItem calls, which the parts must keep. The loop below indexes
    // three parts and relies on the size check above having stopped the test otherwise.
    const struct {
        const char* name;
        const MStlBase* mesh;
    } expected[] = {{"bolt", &stl}, {"plate", expectTurned.get()}, {"pair", expectPair.get()}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(parts[i].name, expected[i].name);
        std::string why;
        EXPECT_TRUE(SameMesh(*expected[i].mesh, *parts[i].mesh, &why)) << why;
    }
    // Read as one mesh (a thumbnail), every item is in it.
    MStlBase all;
    ASSERT_TRUE(ReadMeshFile(dir.PathOf("plate.3mf"), all).ok());
    // The counts add up as long as no facet of one item coincides with a facet of another, since a
    // repeated facet would be left out of the joint mesh.
    EXPECT_EQ(all.FacetCount(), parts[0].mesh->FacetCount() + parts[1].mesh->FacetCount() +
                                    parts[2].mesh->FacetCount());
}

TEST(MeshFormat, A3mfThatInstancesWithoutEndOrIsNoPackageIsRefused) {
    using mesh::detail::M3mfPackage;
    using mesh::detail::M3mfTransform;
    TempFolder dir;
    MStlBase one;
    const MStlVertexRef a = one.AddVertex(0, 0, 0, false), b = one.AddVertex(10000, 0, 0, false),
                        c = one.AddVertex(0, 10000, 0, false);
    one.AddFacet(a, b, c, 0);
    // Each level names the one below twice: 2^20 triangles from one stored.
    M3mfPackage package;
    // `level` is both input and output in the loops below: the component list is built with the
    // handle of the level underneath before the call stores the new one in it.
    size_t level = 0;
    ASSERT_TRUE(package.AddMesh("t", one, &level).ok());
    const M3mfTransform same = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(package.AddComponents("l", {{level, same}, {level, same}}, &level).ok());
    ASSERT_TRUE(package.AddBuildItem(level, nullptr).ok());
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(package.Write(&bytes).ok());
    testsupport::WriteFile(dir.Path() / "bomb.3mf", bytes);
    testsupport::WriteFile(dir.Path() / "text.3mf", "solid not a package\n");
    // A sheet of 200 triangles placed 1024 times, every copy apart: within 1024 times what the
    // file stores, but 200,000 triangles from a few KB.
    testsupport::WriteFile(dir.Path() / "sheet.stl", AsciiStl(testsupport::StlSheet(10, 10)));
    MStlBase sheet;
    ASSERT_TRUE(ReadMeshFile(dir.PathOf("sheet.stl"), sheet).ok());
    M3mfPackage plate;
    ASSERT_TRUE(plate.AddMesh("s", sheet, &level).ok());
    for (int i = 0; i < 10; ++i) {
        // Round i adds a copy moved by 20 * 2^i, so copy n of the 1024 lands at x = 20n. Copy 5 is
        // moved by 20 and by 80, to 100. No two copies share a place, so none can be dropped as a
        // repeat.
        const M3mfTransform apart = {{{1, 0, 0, 20.0 * (1 << i)}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
        ASSERT_TRUE(plate.AddComponents("l", {{level, same}, {level, apart}}, &level).ok());
    }
    ASSERT_TRUE(plate.AddBuildItem(level, nullptr).ok());
    ASSERT_TRUE(plate.Write(&bytes).ok());
    testsupport::WriteFile(dir.Path() / "plate.3mf", bytes);
    // The bomb's 1048576 triangles exceed 1024 times its single stored one. The plate has 200 *
    // 1024 = 204800, exactly 1024 times its 200 and so not over that bound; it is the second
    // bound, two triangles a byte, that must catch it.
    const struct {
        const char* file;
        const char* says;
    } cases[] = {{"bomb.3mf", "over 1024 times the file's 1"},
                 {"text.3mf", "3MF package cannot be read"},
                 {"plate.3mf", "-byte file, over 2 a byte"}};
    for (const auto& k : cases) {
        std::vector<MMeshFilePart> parts;
        const Status s = ReadMeshFileParts(dir.PathOf(k.file), false, &parts);
        EXPECT_EQ(s.code(), StatusCode::InvalidArgument) << k.file;
        EXPECT_NE(s.message().find(k.says), std::string::npos) << s.message();
        EXPECT_TRUE(parts.empty());
    }
}

// A zip of one deflated entry of `zeros` zero bytes whose directory declares `declared`
// bytes unpacked; with `zip64` the sizes are in a zip64 field, as a package past 4 GB has them.
std::vector<uint8_t> ZipOfZeros(size_t zeros, uint64_t declared, bool zip64) {
    const std::vector<uint8_t> plain(zeros, 0);
    // Zeros pack far below this bound, so a single deflate call with Z_FINISH has room to complete
    // the stream.
    uLongf packedSize = compressBound(uLong(zeros));
    std::vector<uint8_t> packed(packedSize);
    z_stream z{};
    // Negative window bits give a raw deflate stream without zlib's header and checksum, which is
    // the form a zip entry stores.
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    z.next_in = const_cast<uint8_t*>(plain.data());
    z.avail_in = uInt(zeros);
    z.next_out = packed.data();
    z.avail_out = uInt(packed.size());
    deflate(&z, Z_FINISH);
    packed.resize(z.total_out);
    deflateEnd(&z);
    std::vector<uint8_t> zip;
    // Zip fields are little endian: put(0x04034b50, 4) writes 50 4b 03 04, and put(20, 2) writes
    // 14 00. Higher bytes are cut off, so a size past 4294967295 can be declared only through the
    // zip64 field.
    auto put = [&zip](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) zip.push_back(uint8_t(v >> (8 * i)));
    };
    const std::string name = "3D/3dmodel.model";
    const uint32_t crc = uint32_t(crc32(0, plain.data(), uInt(zeros)));
    // The value 0xFFFFFFFF in a 32-bit size field tells the reader to take the size from the zip64
    // extra field instead.
    const uint64_t small = zip64 ? 0xFFFFFFFF : declared;
    const uint64_t packed32 = zip64 ? 0xFFFFFFFF : packed.size();
    // The local header: signature, version, flags, method 8 for deflate, time and date, then the
    // checksum of the unpacked bytes. The extra length of 20 is a 2-byte tag, a 2-byte length and
    // two 8-byte sizes, unpacked before packed.
    put(0x04034b50, 4), put(20, 2), put(0, 2), put(8, 2), put(0, 4), put(crc, 4);
    put(packed32, 4), put(small, 4), put(name.size(), 2), put(zip64 ? 20 : 0, 2);
    zip.insert(zip.end(), name.begin(), name.end());
    if (zip64) put(1, 2), put(16, 2), put(declared, 8), put(packed.size(), 8);
    zip.insert(zip.end(), packed.begin(), packed.end());
    // Taken before the directory entry is appended, because the end record must give the offset at
    // which the directory starts.
    const uint64_t directory = zip.size();
    put(0x02014b50, 4), put(20, 2), put(20, 2), put(0, 2), put(8, 2), put(0, 4), put(crc, 4);
    put(packed32, 4), put(small, 4), put(name.size(), 2), put(zip64 ? 20 : 0, 2);
    // Comment length, disk number, attributes and last the offset of the local header, which is 0
    // because the single entry begins the archive.
    put(0, 2), put(0, 2), put(0, 2), put(0, 4), put(0, 4);
    zip.insert(zip.end(), name.begin(), name.end());
    if (zip64) put(1, 2), put(16, 2), put(declared, 8), put(packed.size(), 8);
    // Has to be computed before the end record is appended, or the record's own bytes would count
    // towards the directory's length.
    const uint64_t length = zip.size() - directory;
    put(0x06054b50, 4), put(0, 2), put(0, 2), put(1, 2), put(1, 2), put(length, 4);
    put(directory, 4), put(0, 2);
    return zip;
}

TEST(MeshFormat, A3mfThatUnpacksFarBeyondItsSizeIsRefusedBeforeItIsUnpacked) {
    TempFolder dir;
    constexpr size_t kZeros = 16 << 20;  // deflates to some 16 KB
    // 16 << 20 is 16777216 bytes, the 16.8 MB of the first message. The fragments stop after "16."
    // because the remaining digits of the packed size depend on how well zlib does.
    const struct {
        const char* file;
        uint64_t declared;
        bool zip64;
        const char* says;
    } cases[] = {
        {"honest.3mf", kZeros, false, "3MF package declares 16.8 MB unpacked from a 16."},
        {"zip64.3mf", 5000000000, true, "3MF package declares 5000.0 MB unpacked from a 16."},
        // The directory keeps within the bound, the stream does not.
        {"lying.3mf", 1000, false, "\"3D/3dmodel.model\" unpacks past the 1000 bytes"},
    };
    for (const auto& k : cases) {
        testsupport::WriteFile(dir.Path() / k.file, ZipOfZeros(kZeros, k.declared, k.zip64));
        std::vector<MMeshFilePart> parts;
        const Status s = ReadMeshFileParts(dir.PathOf(k.file), false, &parts);
        EXPECT_EQ(s.code(), StatusCode::InvalidArgument) << k.file;
        EXPECT_NE(s.message().find(k.says), std::string::npos) << s.message();
        EXPECT_TRUE(parts.empty());
    }
}

TEST(MeshFormat, ObjGroupsAreOnePartEachWhenSplit) {
    TempFolder dir;
    testsupport::WriteFile(dir.Path() / "kit.obj",
                           "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n"
                           "f 1 2 3\n"            // before any name: the file's own
                           "g lid\nf 1 2 4\n"     //
                           "o base\nf 1 3 4\n"    //
                           "g\ng lid\nf 2 3 4\n"  // "lid" again, after an empty group
                           "g empty\n");
    // With split on, parts come in the order in which their names first get a face: kit, lid,
    // base. The second "g lid" adds to the existing part, and "empty" gives none because no face
    // follows it.
    std::vector<MMeshFilePart> parts;
    ASSERT_TRUE(ReadMeshFileParts(dir.PathOf("kit.obj"), true, &parts).ok());
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].name, "kit");
    EXPECT_EQ(parts[1].name, "lid");
    EXPECT_EQ(parts[2].name, "base");
    EXPECT_EQ(parts[0].mesh->FacetCount(), 1u);
    EXPECT_EQ(parts[1].mesh->FacetCount(), 2u);
    // The faces of lid, 1 2 4 and 2 3 4, use four vertices between them, while base uses just 1, 3
    // and 4: a part holds the vertices of its own faces and not the file's whole list.
    EXPECT_EQ(parts[1].mesh->VertexCount(), 4u);
    EXPECT_EQ(parts[2].mesh->VertexCount(), 3u);
    // Without split the file is one part of every face.
    ASSERT_TRUE(ReadMeshFileParts(dir.PathOf("kit.obj"), false, &parts).ok());
    // The vector still held three parts from the first read, so a size of one also shows that the
    // call replaces its content and does not append.
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].name, "kit");
    EXPECT_EQ(parts[0].mesh->FacetCount(), 4u);
}

}  // namespace
