/*
 * Exercises the archive through its public interface on files in a temporary folder: arrays and
 * mesh files go in, and what a later read gives back is compared with them. Facets are compared by
 * corner coordinates and not by index, since welding may renumber the vertices. Refusals are
 * checked by code and, in most places, by wording too. The closing tests open several archives, on
 * one path or on separate threads, to check the guard in Save and that archives share no state.
 */
#include "trivault/Archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/TempFolder.h"
#include "testsupport/TestFiles.h"
#include "testsupport/TestStl.h"

namespace {

using testsupport::TempFolder;
using trivault::Archive;
using trivault::ErrorCode;

// A closed tetrahedron of edge `size` at `offset` on x, outward facing.
struct Arrays {
    std::vector<double> vertices;
    std::vector<uint32_t> faces;
};
// Three edges of length `size` meet at a right angle in vertex 0, so the volume is size cubed over
// 6. The offset moves x alone.
Arrays Tetrahedron(double size = 10.0, double offset = 0.0) {
    return {{offset, 0, 0, offset + size, 0, 0, offset, size, 0, offset, 0, size},
            {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2}};
}

// The facets as sets of corner coordinates in their cyclic order, whatever the vertex order.
using Corner = std::array<double, 3>;
using Triangle = std::array<Corner, 3>;
// Exact comparison of doubles works for these tests because their coordinates survive the trip
// through the grid: 2.5 becomes 25000 and comes back as 2.5. A multiset is used so that a facet
// stored twice does not pass for one.
std::multiset<Triangle> Triangles(const std::vector<double>& v, const std::vector<uint32_t>& f) {
    std::multiset<Triangle> out;
    for (size_t i = 0; i + 2 < f.size(); i += 3) {
        Triangle t;
        for (int k = 0; k < 3; ++k)
            t[size_t(k)] = {v[f[i + size_t(k)] * 3], v[f[i + size_t(k)] * 3 + 1],
                            v[f[i + size_t(k)] * 3 + 2]};
        // Starts each triangle at its smallest corner by rotating, never by sorting, so a facet
        // with its winding reversed still counts as different.
        std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
        out.insert(t);
    }
    return out;
}

// "t7": written out, since GCC 12 warns falsely about "t" + std::to_string(7) at -O2.
std::string Numbered(const char* prefix, int i) {
    std::string name(prefix);
    name.append(std::to_string(i));
    return name;
}

TEST(LibraryArchive, AMeshFromArraysRoundTripsThroughASaveWithItsFigures) {
    TempFolder dir("library");
    const std::string path = dir.PathOf("parts.vnx");
    const Arrays tetra = Tetrahedron(10.0, 2.5);
    {
        Archive a;
        ASSERT_TRUE(a.Open(path, true).ok());
        EXPECT_FALSE(a.Modified());
        std::string added;
        ASSERT_TRUE(a.AddMesh("gear", tetra.vertices, tetra.faces, &added).ok());
        EXPECT_EQ(added, "gear");
        EXPECT_TRUE(a.Modified());
        ASSERT_TRUE(a.Save().ok());
        EXPECT_FALSE(a.Modified());
    }
    // A second object reads the file, so the figures below come from what was written and not from
    // the memory of the first.
    Archive b;
    ASSERT_TRUE(b.Open(path).ok());
    std::vector<trivault::PartInfo> parts;
    ASSERT_TRUE(b.Parts(&parts).ok());
    ASSERT_EQ(parts.size(), 1u);
    const trivault::PartInfo& p = parts[0];
    EXPECT_EQ(p.name, "gear");
    EXPECT_EQ(p.triangles, 4u);
    EXPECT_EQ(p.vertices, 4u);
    EXPECT_DOUBLE_EQ(p.min[0], 2.5);
    EXPECT_DOUBLE_EQ(p.max[0], 12.5);
    EXPECT_DOUBLE_EQ(p.max[2], 10.0);
    // Edge 10 gives 1000 / 6, about 166.67. The surface is three right triangles of 50 and one
    // equilateral triangle of side 10 times the root of 2, whose squared side is the 200 below.
    EXPECT_NEAR(p.volume, 1000.0 / 6.0, 1e-6);
    EXPECT_NEAR(p.area, 3 * 50.0 + std::sqrt(3.0) / 4 * 200.0, 1e-6);
    EXPECT_GT(p.packedSize, 0);

    trivault::Mesh mesh;
    // The other spelling checks that the lookup ignores case.
    ASSERT_TRUE(b.ReadMesh("GEAR", &mesh).ok());
    EXPECT_EQ(Triangles(mesh.vertices, mesh.faces), Triangles(tetra.vertices, tetra.faces));
    trivault::GridMesh grid;
    ASSERT_TRUE(b.ReadMesh("gear", &grid).ok());
    ASSERT_EQ(grid.vertices.size(), mesh.vertices.size());
    for (size_t i = 0; i < grid.vertices.size(); ++i)
        EXPECT_EQ(double(grid.vertices[i]), mesh.vertices[i] * trivault::kGridScale) << i;
    EXPECT_EQ(grid.faces, mesh.faces);
}

TEST(LibraryArchive, WeldsOnTheGridAndLeavesOutWhatAFileReadLeavesOut) {
    TempFolder dir("library");
    // The tetrahedron's corner 0 given twice, 1/40000 apart; its faces once more repeated,
    // rotated; a face that the weld collapses; and a vertex no face uses.
    Arrays t = Tetrahedron();
    // These become vertices 4 and 5. Vertex 4 lies a quarter of a grid unit from vertex 0 and
    // welds to it; vertex 5 appears in no face.
    t.vertices.insert(t.vertices.end(), {0.000025, 0, 0, 99, 99, 99});
    // With 4 welded to 0, the first face is (0,2,1), and the fifth, (2,1,4), is the same face
    // rotated. The sixth, (0,4,1), has two corners on one point. Four of the six faces remain.
    t.faces = {4, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2, 2, 1, 4, 0, 4, 1};
    Archive a;
    ASSERT_TRUE(a.Open(dir.PathOf("a.vnx"), true).ok());
    ASSERT_TRUE(a.AddMesh("t", t.vertices, t.faces).ok());
    trivault::Mesh mesh;
    ASSERT_TRUE(a.ReadMesh("t", &mesh).ok());
    const Arrays plain = Tetrahedron();
    EXPECT_EQ(Triangles(mesh.vertices, mesh.faces), Triangles(plain.vertices, plain.faces));
    trivault::PartInfo info;
    ASSERT_TRUE(a.Part("t", &info).ok());
    // Six vertices went in: one was welded away and one was never used.
    EXPECT_EQ(info.vertices, 4u);
    EXPECT_DOUBLE_EQ(info.max[0], 10.0);  // the unused vertex is not part of the mesh
}

TEST(LibraryArchive, RefusesMeshArraysItCannotTakeAndChangesNothing) {
    TempFolder dir("library");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* why;
        std::string name;
        std::vector<double> vertices;
        std::vector<uint32_t> faces;
        const char* says;
    };
    const Arrays t = Tetrahedron();
    // Each case breaks one rule. 1e6 file units would be 1e10 grid units, beyond what int32_t
    // holds, and 0.00001 is a tenth of a grid unit, so that corner falls on its neighbour. The
    // vertex array of length 4 comes with no faces, so that its length is the reason for the
    // refusal.
    const std::vector<Case> cases = {
        {"empty name", "", t.vertices, t.faces, "needs a name"},
        {"control character", "a\tb", t.vertices, t.faces, "control character"},
        {"index beyond", "x", t.vertices, {0, 1, 4}, "face 0 refers to vertex 4 of 4"},
        {"not a number", "x", {0, 0, 0, 1, nan, 0, 0, 1, 0}, {0, 1, 2}, "vertex 1"},
        {"beyond the grid", "x", {0, 0, 0, 1e6, 0, 0, 0, 1, 0}, {0, 1, 2}, "grid's range"},
        {"vertices not triples", "x", {0, 0, 0, 1}, {}, "not a multiple of 3"},
        {"faces not triples", "x", t.vertices, {0, 1}, "not a multiple of 3"},
        {"all collapse", "x", {0, 0, 0, 0.00001, 0, 0, 0, 1, 0}, {0, 1, 2}, "degenerate"},
    };
    Archive a;
    ASSERT_TRUE(a.Open(dir.PathOf("a.vnx"), true).ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const trivault::Status s = a.AddMesh(c.name, c.vertices, c.faces);
        EXPECT_EQ(s.code(), ErrorCode::InvalidArgument);
        EXPECT_NE(s.message().find(c.says), std::string::npos) << s.message();
    }
    // Checked after all the cases on one archive, so a part left behind by any of them would show.
    EXPECT_TRUE(a.PartNames().empty());
    EXPECT_FALSE(a.Modified());
    // The overload for grid units goes through the same index check: three vertices, so index 3 is
    // one too far.
    const std::vector<int32_t> grid = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    EXPECT_EQ(a.AddMesh("x", grid, std::vector<uint32_t>{0, 1, 3}).code(),
              ErrorCode::InvalidArgument);
}

TEST(LibraryArchive, AFileAddsTheSameMeshAsItsArraysAndNamesGrowUnique) {
    TempFolder dir("library");
    const std::string stl = dir.PathOf("tetra.stl");
    ASSERT_TRUE(testsupport::WriteTetrahedron(stl, 10));
    Archive a;
    ASSERT_TRUE(a.Open(dir.PathOf("a.vnx"), true).ok());
    std::string first, second;
    ASSERT_TRUE(a.AddFile(stl, &first).ok());
    ASSERT_TRUE(a.AddFile(stl, &second).ok());
    EXPECT_EQ(first, "tetra");
    // The same file twice gives two parts; the second does not replace the first.
    EXPECT_EQ(second, "tetra (2)");
    trivault::Mesh fromFile;
    ASSERT_TRUE(a.ReadMesh("tetra", &fromFile).ok());
    // Added again from its own arrays, the part is the same mesh.
    std::string third;
    ASSERT_TRUE(a.AddMesh("tetra", fromFile.vertices, fromFile.faces, &third).ok());
    // Names given with arrays are made unique against those that came from files, so the count
    // goes on at 3.
    EXPECT_EQ(third, "tetra (3)");
    trivault::Mesh again;
    ASSERT_TRUE(a.ReadMesh(third, &again).ok());
    EXPECT_EQ(Triangles(again.vertices, again.faces), Triangles(fromFile.vertices, fromFile.faces));
    EXPECT_EQ(fromFile.FaceCount(), 4u);

    const std::string text = dir.PathOf("notes.txt");
    ASSERT_TRUE(testsupport::WriteFile(text, std::string_view("hello")));
    const trivault::Status unsupported = a.AddFile(text);
    EXPECT_EQ(unsupported.code(), ErrorCode::Unsupported);
    // rfind with position 0 can match only at the start, so this asks that the message begin with
    // the path.
    EXPECT_EQ(unsupported.message().rfind(text, 0), 0u) << unsupported.message();
    const trivault::Status missing = a.AddFile(dir.PathOf("gone.stl"));
    EXPECT_FALSE(missing.ok());
    EXPECT_NE(missing.message().find("gone.stl"), std::string::npos) << missing.message();
    // The two refused files added nothing to the three parts.
    EXPECT_EQ(a.PartNames().size(), 3u);
}

TEST(LibraryArchive, RemovesAndRenamesPartsAndSaysWhichPartWasNotThere) {
    TempFolder dir("library");
    const std::string path = dir.PathOf("a.vnx");
    const Arrays t = Tetrahedron();
    {
        Archive a;
        ASSERT_TRUE(a.Open(path, true).ok());
        for (const char* name : {"gear", "bracket", "bolt"})
            ASSERT_TRUE(a.AddMesh(name, t.vertices, t.faces).ok());
        // Added as "gear" and removed as "GEAR".
        ASSERT_TRUE(a.Remove("GEAR").ok());
        ASSERT_TRUE(a.Rename("bolt", "screw").ok());
        // "Bracket" clashes with the existing "bracket", as names that differ only in case count
        // as the same.
        const trivault::Status taken = a.Rename("screw", "Bracket");
        EXPECT_EQ(taken.code(), ErrorCode::InvalidArgument);
        const trivault::Status gone = a.Remove("gear");
        EXPECT_EQ(gone.code(), ErrorCode::NotFound);
        EXPECT_NE(gone.message().find(path), std::string::npos) << gone.message();
        EXPECT_NE(gone.message().find("gear"), std::string::npos) << gone.message();
        EXPECT_EQ(a.Rename("nut", "x").code(), ErrorCode::NotFound);
        trivault::Mesh none;
        EXPECT_EQ(a.ReadMesh("gear", &none).code(), ErrorCode::NotFound);
        ASSERT_TRUE(a.Save().ok());
    }
    Archive b;
    ASSERT_TRUE(b.Open(path).ok());
    // The refused calls above left no trace in the saved file: one part is gone and one has its
    // new name.
    EXPECT_EQ(b.PartNames(), (std::vector<std::string>{"bracket", "screw"}));
    std::vector<trivault::PartInfo> parts;
    ASSERT_TRUE(b.Parts(&parts).ok());
    // The renamed part still has its mesh.
    EXPECT_EQ(parts[1].triangles, 4u);
}

TEST(LibraryArchive, OpenSaysWhatIsWrongWithTheFile) {
    TempFolder dir("library");
    const std::string garbage = dir.PathOf("garbage.vnx");
    ASSERT_TRUE(testsupport::WriteFile(garbage, std::string_view("this is not an archive")));
    struct Case {
        std::string path;
        ErrorCode code;
    };
    // No file named parts.stl exists, yet the answer is Unsupported, because Open looks at the
    // ending before it looks at the disk.
    for (const Case& c : {Case{dir.PathOf("missing.vnx"), ErrorCode::NotFound},
                          Case{dir.PathOf("parts.stl"), ErrorCode::Unsupported},
                          Case{garbage, ErrorCode::Corrupt}}) {
        SCOPED_TRACE(c.path);
        Archive a;
        const trivault::Status s = a.Open(c.path);
        EXPECT_EQ(s.code(), c.code) << s.ToString();
        EXPECT_EQ(s.message().rfind(c.path, 0), 0u) << s.message();
        EXPECT_TRUE(a.PartNames().empty());
    }
}

TEST(LibraryArchive, ASaveRefusesToWriteOverAnotherProgramsChange) {
    TempFolder dir("library");
    const std::string path = dir.PathOf("a.vnx");
    const Arrays t = Tetrahedron();
    Archive first, second;
    ASSERT_TRUE(first.Open(path, true).ok());
    // Neither file exists yet, so both archives count as new, and whichever saves first makes the
    // other out of date.
    ASSERT_TRUE(second.Open(path, true).ok());
    ASSERT_TRUE(first.AddMesh("first", t.vertices, t.faces).ok());
    ASSERT_TRUE(second.AddMesh("second", t.vertices, t.faces).ok());
    ASSERT_TRUE(first.Save().ok());
    const trivault::Status s = second.Save();
    EXPECT_EQ(s.code(), ErrorCode::Busy) << s.ToString();
    // A refused save keeps the change in memory and still marked as unsaved.
    EXPECT_TRUE(second.Modified());
    Archive check;
    ASSERT_TRUE(check.Open(path).ok());
    EXPECT_EQ(check.PartNames(), std::vector<std::string>{"first"});
    // Having read the new file, the same change saves.
    ASSERT_TRUE(check.AddMesh("second", t.vertices, t.faces).ok());
    ASSERT_TRUE(check.Save().ok());
    // `first` saved without trouble before, but `check` has replaced the file since, so the
    // identity noted by that save no longer matches.
    ASSERT_TRUE(first.AddMesh("third", t.vertices, t.faces).ok());
    EXPECT_EQ(first.Save().code(), ErrorCode::Busy);
}

// Each archive keeps its own state: two open at once, changed in turns and on two threads side
// by side, save exactly their own parts.
TEST(LibraryArchive, TwoArchivesInOneProcessKeepApart) {
    TempFolder dir("library");
    const std::string pathA = dir.PathOf("a.vnx"), pathB = dir.PathOf("b.vnx");
    {
        Archive a, b;
        ASSERT_TRUE(a.Open(pathA, true).ok());
        ASSERT_TRUE(b.Open(pathB, true).ok());
        for (int i = 0; i < 3; ++i) {
            const Arrays ta = Tetrahedron(1.0 + i, 0.0), tb = Tetrahedron(2.0, 100.0 + i);
            ASSERT_TRUE(a.AddMesh(Numbered("a", i), ta.vertices, ta.faces).ok());
            ASSERT_TRUE(b.AddMesh(Numbered("b", i), tb.vertices, tb.faces).ok());
        }
        // Removed before the first save, so b.vnx holds two parts and a.vnx three.
        ASSERT_TRUE(b.Remove("b1").ok());
        ASSERT_TRUE(a.Save().ok());
        ASSERT_TRUE(b.Save().ok());
    }
    // Runs on a thread of its own and reports through its outputs alone: after an early return the
    // names stay empty or too few, and the counts checked after the join fail.
    const auto work = [](const std::string& path, int salt, std::vector<std::string>* names,
                         double* volume) {
        Archive x;
        if (!x.Open(path).ok()) return;
        for (int i = 0; i < 20; ++i) {
            const Arrays t = Tetrahedron(3.0, salt * 1000.0 + i);
            if (!x.AddMesh(Numbered("t", i), t.vertices, t.faces).ok()) return;
        }
        // Opening again on the same object drops what it held, so the names and volumes below are
        // read from the saved file.
        if (!x.Save().ok() || !x.Open(path).ok()) return;
        std::vector<trivault::PartInfo> parts;
        if (!x.Parts(&parts).ok()) return;
        *names = x.PartNames();
        for (const auto& p : parts) *volume += p.volume;
    };
    std::vector<std::string> namesA, namesB;
    double volumeA = 0, volumeB = 0;
    // Each thread has its own path and its own output variables, and the results are read only
    // after both joins, so no locking is needed.
    std::thread ta(work, pathA, 1, &namesA, &volumeA);
    std::thread tb(work, pathB, 2, &namesB, &volumeB);
    ta.join();
    tb.join();
    // Three parts plus twenty make 23, and two plus twenty make 22.
    ASSERT_EQ(namesA.size(), 23u);
    ASSERT_EQ(namesB.size(), 22u);
    EXPECT_EQ(namesA[0], "a0");
    EXPECT_EQ(std::count(namesB.begin(), namesB.end(), "b1"), 0);
    const double tetra = 1.0 / 6.0;
    // Archive a holds edges 1, 2 and 3 plus twenty of edge 3: (36 + 540) / 6 = 96. Archive b holds
    // two of edge 2 plus the same twenty: (16 + 540) / 6, about 92.67.
    EXPECT_NEAR(volumeA, tetra * (1 + 8 + 27) + 20 * 27 * tetra, 1e-6);
    EXPECT_NEAR(volumeB, 2 * 8 * tetra + 20 * 27 * tetra, 1e-6);
}

}  // namespace
