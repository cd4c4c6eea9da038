#include "mesh/MStlBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "MeshTestUtil.h"
#include "mesh/MStlCompare.h"

using namespace meshtest;

TEST(StlToGrid, RoundsHalvesAwayFromZeroAndMapsOutOfRangeToIntMin) {
    struct Case {
        double file;
        int32_t grid;
    };
    const Case cases[] = {
        {0.03125, 313},
        {-0.03125, -313},
        {double(0.00005f), 0},  // the float nearest 0.00005 scales to 0.49999999
        {1.0, 10000},
        {-2.5e-5, 0},
        {214748.3647, 2147483647},
        {-214748.3648, INT32_MIN},
        {214748.3648, INT32_MIN},  // 2147483648 is out of range
        {1e30, INT32_MIN},
        {std::numeric_limits<double>::infinity(), INT32_MIN},
        {-std::numeric_limits<double>::infinity(), INT32_MIN},
        {std::numeric_limits<double>::quiet_NaN(), INT32_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(StlToGrid(c.file), c.grid) << c.file;
}

TEST(MStlBase, WeldsEqualKeysAndForcesSerialsForNewVertices) {
    MStlBase mesh;
    const MStlVertexRef a = mesh.AddVertex(1, 2, 3, false);
    EXPECT_EQ(mesh.AddVertex(1, 2, 3, false), a);
    const MStlVertexRef b = mesh.AddVertex(1, 2, 3, true);
    const MStlVertexRef c = mesh.AddVertex(1, 2, 3, true);
    EXPECT_NE(b, a);
    EXPECT_NE(c, b);
    EXPECT_EQ(mesh.Vertex(b).serial, 1);
    EXPECT_EQ(mesh.Vertex(c).serial, 2);
    EXPECT_EQ(mesh.AddVertex(1, 2, 3, false), a) << "a plain lookup finds serial 0";
    EXPECT_EQ(mesh.VertexCount(), 3u);
    // Many vertices: the index grows and still finds each of them.
    for (int i = 0; i < 5000; ++i) mesh.AddVertex(i, -i, i * 7, false);
    for (int i = 0; i < 5000; i += 97)
        EXPECT_EQ(mesh.AddVertex(i, -i, i * 7, false), MStlVertexRef(3 + i));
}

TEST(MStlBase, AddFacetRefusesRepeatedVerticesAndComputesUnitNormals) {
    MStlBase mesh;
    const MStlVertexRef a = mesh.AddVertex(0, 0, 0, false);
    const MStlVertexRef b = mesh.AddVertex(30000, 0, 0, false);
    const MStlVertexRef c = mesh.AddVertex(0, 40000, 0, false);
    const MStlVertexRef d = mesh.AddVertex(60000, 0, 0, false);
    EXPECT_EQ(mesh.AddFacet(a, a, b, 0), kNoRef);
    EXPECT_EQ(mesh.AddFacet(a, b, b, 0), kNoRef);
    const MStlFacetRef f = mesh.AddFacet(a, b, c, 0);
    ASSERT_NE(f, kNoRef);
    EXPECT_EQ(mesh.Facet(f).normal[0], 0.0f);
    EXPECT_EQ(mesh.Facet(f).normal[2], 1.0f);
    const MStlFacetRef flat = mesh.AddFacet(a, b, d, 0);  // collinear: kept, zero normal
    ASSERT_NE(flat, kNoRef);
    EXPECT_EQ(mesh.Facet(flat).normal[2], 0.0f);
    EXPECT_FALSE(mesh.ComputeNormal(flat));
    EXPECT_EQ(mesh.FacetCount(), 2u);
    EXPECT_EQ(mesh.AddFacet(a, b, c, 7), kNoRef) << "a grouped facet has no listener";
}

TEST(MStlBase, EmptyMeshRefreshesToTheUnitBox) {
    MStlBase mesh;
    mesh.Refresh(1);
    const MStlBox unit{0, 10000, 0, 10000, 0, 10000};
    EXPECT_EQ(mesh.Box(), unit);
    Cube(mesh, 500);
    mesh.Refresh(1);
    const MStlBox cube{0, 500, 0, 500, 0, 500};
    EXPECT_EQ(mesh.Box(), cube);
}

TEST(MStlBase, VolumeFollowsTheNormalsAndAreaIsUnsigned) {
    MStlBase out;
    Cube(out);
    EXPECT_NEAR(out.Volume(), 1.0, 1e-12);
    EXPECT_NEAR(out.SurfaceArea(), 6.0, 1e-12);
    MStlBase in;
    Cube(in, 10000, true);
    EXPECT_NEAR(in.Volume(), -1.0, 1e-12);
    EXPECT_NEAR(in.SurfaceArea(), 6.0, 1e-12);
}

TEST(MStlBase, LinksKeepFacetOrderThroughGrowthRemovalAndRebuild) {
    // A fan of 30 facets round one hub vertex grows its incident array past several steps.
    MStlBase mesh;
    const MStlVertexRef hub = mesh.AddVertex(0, 0, 0, false);
    std::vector<MStlVertexRef> rim;
    for (int i = 0; i < 31; ++i) rim.push_back(mesh.AddVertex(1000 + i, i * 10, 0, false));
    std::vector<MStlFacetRef> facets;
    for (int i = 0; i < 30; ++i) facets.push_back(mesh.AddFacet(hub, rim[i], rim[i + 1], 0));
    auto inc = mesh.Incident(hub);
    ASSERT_EQ(inc.size(), 30u);
    EXPECT_TRUE(std::equal(inc.begin(), inc.end(), facets.begin()));

    mesh.DeleteFacet(facets[4]);
    mesh.DeleteFacet(facets[17]);
    EXPECT_EQ(mesh.FacetCount(), 28u);
    EXPECT_EQ(mesh.Incident(rim[5]).size(), 1u);
    std::vector<MStlFacetRef> expected;
    for (int i = 0; i < 30; ++i)
        if (i != 4 && i != 17) expected.push_back(facets[i]);
    inc = mesh.Incident(hub);
    EXPECT_TRUE(std::equal(inc.begin(), inc.end(), expected.begin(), expected.end()));

    // Compacting renumbers without holes; links follow.
    mesh.Compact();
    EXPECT_EQ(mesh.FacetSlots(), 28u);
    inc = mesh.Incident(hub);
    for (size_t k = 0; k < inc.size(); ++k) EXPECT_EQ(inc[k], k);
    mesh.SetVertexLinks(false);
    EXPECT_TRUE(mesh.Incident(hub).empty());
    mesh.SetVertexLinks(true);
    EXPECT_EQ(mesh.Incident(hub).size(), 28u);
    mesh.TrimVertexArrays();
    EXPECT_EQ(mesh.FindFacet(hub, rim[0], rim[1]), 0u);
    EXPECT_EQ(mesh.FindFacet(hub, rim[1], rim[0]), 0u);
    EXPECT_EQ(mesh.FindFacet(hub, rim[4], rim[5]), kNoRef);
}

TEST(MStlBase, LongIncidentListsKeepLinkOrderWhileTheyGrowAndShrink) {
    // A centre and 60 rim vertices gain facets one at a time, past the stepped sizes and
    // through many doublings, while earlier facets are taken out: blocks move, shrink below
    // what they were given and are compacted, and must still list their facets in order.
    MStlBase mesh;
    const MStlVertexRef hub = mesh.AddVertex(0, 0, 0, false);
    std::vector<MStlVertexRef> rim;
    for (int i = 0; i < 60; ++i) rim.push_back(mesh.AddVertex(1000 + i, i % 7, 0, false));
    std::vector<MStlFacetRef> live;
    auto listsHold = [&](MStlVertexRef v) {
        std::vector<MStlFacetRef> want;
        for (MStlFacetRef f : live) {
            const MStlFacet& r = mesh.Facet(f);
            if (r.v[0] == v || r.v[1] == v || r.v[2] == v) want.push_back(f);
        }
        const auto inc = mesh.Incident(v);
        return std::equal(inc.begin(), inc.end(), want.begin(), want.end());
    };
    for (int i = 1; i <= 20000; ++i) {
        live.push_back(mesh.AddFacet(hub, rim[i % 60], rim[(i * 7 + 1) % 60], 0));
        if (i % 5 == 0) {
            const size_t k = size_t(i) * 7919 % live.size();
            mesh.DeleteFacet(live[k]);
            live.erase(live.begin() + std::ptrdiff_t(k));
        }
        if (i <= 300 || i % 1000 == 0) {
            ASSERT_TRUE(listsHold(hub)) << "centre, after " << i << " facets";
            ASSERT_TRUE(listsHold(rim[i % 60])) << "rim, after " << i << " facets";
        }
    }
    EXPECT_EQ(mesh.FacetCount(), live.size());
}

TEST(MStlBase, FindsDuplicatesOnlyInTheSameCyclicOrder) {
    MStlBase mesh;
    const MStlVertexRef a = mesh.AddVertex(0, 0, 0, false);
    const MStlVertexRef b = mesh.AddVertex(9, 0, 0, false);
    const MStlVertexRef c = mesh.AddVertex(0, 9, 0, false);
    const MStlFacetRef f = mesh.AddFacet(a, b, c, 0);
    const MStlFacetRef rotated = mesh.AddFacet(b, c, a, 0);
    const MStlFacetRef reversed = mesh.AddFacet(a, c, b, 0);
    EXPECT_EQ(mesh.FindDuplicate(rotated), f);
    EXPECT_EQ(mesh.FindDuplicate(f), rotated) << "the last one found is returned";
    EXPECT_EQ(mesh.FindDuplicate(reversed), kNoRef);
}

TEST(MStlBase, FindsTheLastRepeatWhicheverCornerCarriesTheFewestFacets) {
    // A closed fan of 20 facets, f0..f19 = (hub, r[i], r[i + 1]), then repeats. The hub's list
    // is the longest, so each search runs from another corner, standing at any position of
    // the facet, and must still find what the hub's list would give: the last repeat linked.
    std::vector<P> points = {{0, 0, 0}};
    for (int i = 0; i < 20; ++i) points.push_back({1000 * (i + 1), 7 * i * i, 0});
    points.push_back({0, 0, 5000});  // 21: a corner of two facets only
    std::vector<F> facets;
    for (int i = 0; i < 20; ++i) facets.push_back({0, 1 + i, 1 + (i + 1) % 20});
    facets.insert(facets.end(), {
                                    {0, 1, 2},    // f20: f0 again
                                    {4, 5, 0},    // f21: f3 rotated
                                    {7, 0, 6},    // f22: f5 rotated twice
                                    {0, 9, 8},    // f23: f7 reversed, no repeat
                                    {2, 0, 1},    // f24: f0 rotated, its third copy
                                    {0, 11, 21},  // f25: the last corner has the shortest list
                                    {0, 11, 21},  // f26
                                });
    MStlBase mesh;
    Build(mesh, points, facets);
    ASSERT_EQ(mesh.FacetCount(), 27u);
    struct Case {
        MStlFacetRef facet, repeat;
    };
    const Case before[] = {{0, 24}, {20, 24},    {24, 20},     {3, 21},     {21, 3},  {5, 22},
                           {22, 5}, {7, kNoRef}, {23, kNoRef}, {1, kNoRef}, {25, 26}, {26, 25}};
    for (const Case& c : before)
        EXPECT_EQ(mesh.FindDuplicate(c.facet), c.repeat) << "facet " << c.facet;
    // Taking a facet out closes the gap in every list it was in.
    mesh.DeleteFacet(24);
    EXPECT_EQ(mesh.FindDuplicate(0), 20u);
    EXPECT_EQ(mesh.FindDuplicate(20), 0u);
}

TEST(MStlBase, EditingOperationsKeepOrientation) {
    // Square ABCD as two triangles sharing the diagonal A-C.
    const std::vector<P> square = {{0, 0, 0}, {100, 0, 0}, {100, 100, 0}, {0, 100, 0}};
    MStlBase mesh;
    Build(mesh, square, {{0, 1, 2}, {0, 2, 3}});
    const MStlVertexRef mid = mesh.SplitEdgeAt(50, 50, 0, 0, 2);
    EXPECT_EQ(mesh.FacetCount(), 4u);
    MStlBase split;
    Build(split, {{0, 0, 0}, {100, 0, 0}, {100, 100, 0}, {0, 100, 0}, {50, 50, 0}},
          {{0, 1, 4}, {4, 1, 2}, {2, 3, 4}, {4, 3, 0}});
    std::string why;
    EXPECT_TRUE(SameMesh(mesh, split, &why)) << why;

    // Merging the midpoint into A collapses the two triangles at A to nothing and turns the
    // other two into the original pair.
    mesh.MergeVertex(mid, 0);
    MStlBase original;
    Build(original, square, {{0, 1, 2}, {0, 2, 3}});
    EXPECT_TRUE(SameMesh(mesh, original, &why)) << why;

    // Append welds shared corners; ExtractSelected with cut moves the selected facets.
    MStlBase both;
    both.Append(original, 0);
    both.Append(original, 0);
    EXPECT_EQ(both.VertexCount(), 4u);
    EXPECT_EQ(both.FacetCount(), 4u);
    both.Facet(0).selected = 1;
    both.Facet(3).selected = 200;  // not a selection value
    std::unique_ptr<MStlBase> cut = both.ExtractSelected(true);
    EXPECT_EQ(cut->FacetCount(), 1u);
    EXPECT_EQ(both.FacetCount(), 3u);
    EXPECT_EQ(cut->Box().maxX, 100);
}

TEST(MStlBase, RotateMovesVerticesAndReweldsWhatCoincides) {
    MStlBase mesh;
    Cube(mesh, 10000);
    EXPECT_EQ(mesh.Rotate(0.0f, 0.0f, 0.0f, {}), 0);
    ASSERT_EQ(mesh.Rotate(0.0f, 0.0f, 180.0f, {5000, 5000, 0}), 1);
    EXPECT_EQ(mesh.FacetCount(), 12u);
    EXPECT_NEAR(mesh.Volume(), 1.0, 1e-3);
    EXPECT_GE(mesh.Box().minX, -1);
    EXPECT_LE(mesh.Box().maxX, 10001);

    // A turn of 45 degrees brings the corner (0.0001, 0) to (0.00007, 0.00007), which
    // truncates onto the origin: the two corners weld and their facet is dropped.
    MStlBase sliver;
    Build(sliver, {{0, 0, 0}, {1, 0, 0}, {0, 10000, 0}}, {{0, 1, 2}});
    ASSERT_EQ(sliver.Rotate(0.0f, 0.0f, 45.0f, {0, 0, 0}), 1);
    EXPECT_EQ(sliver.FacetCount(), 0u);
    EXPECT_EQ(sliver.VertexCount(), 2u);
}

TEST(MStlBase, ClearAndMoveToHandOverEverything) {
    MStlBase a;
    Cube(a);
    MStlBase b;
    Tetrahedron(b);
    a.MoveTo(b);
    EXPECT_EQ(a.FacetCount(), 0u);
    EXPECT_EQ(a.VertexCount(), 0u);
    EXPECT_EQ(b.FacetCount(), 12u);
    EXPECT_EQ(b.Box().maxZ, 10000);
    MStlBase cube;
    Cube(cube);
    EXPECT_TRUE(SameMesh(b, cube));
    b.Clear(true);
    EXPECT_EQ(b.FacetCount(), 0u);
    EXPECT_EQ(b.AddVertex(1, 1, 1, false), 0u);
}
