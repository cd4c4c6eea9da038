#include "mesh/MStlGrowBorder.h"

#include <gtest/gtest.h>

#include <memory>

#include "MStlAcrossTable.h"
#include "MeshTestUtil.h"
#include "mesh/MStlBase.h"

using namespace meshtest;

namespace {

// Walks from `seed` as the encoder does and returns the case of every gate examined; with
// `looks`, also what each look across found (facet, third vertex) and the search steps so far.
std::vector<int> WalkCases(MStlBase& mesh, MStlGrowBorder& machine, MStlFacetRef seed = 0,
                           std::vector<uint64_t>* looks = nullptr) {
    mesh.ClearMarks();
    machine.Start(seed);
    std::vector<int> cases;
    while (machine.Gate() != kNoRef) {
        uint8_t op = OpSkip;
        const bool across = machine.FindFacetAcrossGate();
        if (looks)
            looks->insert(looks->end(),
                          {machine.FacetAcross(), machine.ThirdVertex(), machine.SearchSteps()});
        if (across && !mesh.Facet(machine.FacetAcross()).visited) op = machine.Classify();
        cases.push_back(op);
        if (op == OpSkip)
            machine.Advance();
        else
            machine.GrowStep();
    }
    return cases;
}

std::vector<MStlVertexRef> ContourVertices(const MStlGrowBorder& m, M3dContourRef c) {
    std::vector<MStlVertexRef> out;
    M3dPointRef p = m.Contour(c).head;
    for (uint32_t i = 0; i < m.Contour(c).count; ++i, p = m.Point(p).next)
        out.push_back(m.Point(p).data.vertex);
    return out;
}

}  // namespace

TEST(MStlGrowBorder, SingleFacetEndsAfterOneRoundWithItsContourLeft) {
    MStlBase mesh;
    Build(mesh, {{0, 0, 0}, {9, 0, 0}, {0, 9, 0}}, {{0, 1, 2}});
    MStlGrowBorder machine(mesh);
    EXPECT_EQ(WalkCases(mesh, machine), (std::vector<int>{0, 0, 0}));
    ASSERT_EQ(machine.ContourCount(), 1u);
    EXPECT_EQ(ContourVertices(machine, machine.FirstContour()),
              (std::vector<MStlVertexRef>{0, 1, 2}));
    EXPECT_EQ(mesh.Vertex(0).border, 1);
}

TEST(MStlGrowBorder, TetrahedronClosesWithoutSkips) {
    MStlBase mesh;
    Tetrahedron(mesh);
    MStlGrowBorder machine(mesh);
    EXPECT_EQ(WalkCases(mesh, machine), (std::vector<int>{OpNewVertex, OpConnectForward, OpClose}));
    EXPECT_EQ(machine.ContourCount(), 0u);
    for (MStlVertexRef v = 0; v < 4; ++v) EXPECT_EQ(mesh.Vertex(v).border, 0) << v;
}

TEST(MStlGrowBorder, SecondFacetAcrossTheGateAddsANewVertex) {
    MStlBase mesh;
    Build(mesh, {{0, 0, 0}, {9, 0, 0}, {0, 9, 0}, {9, -9, 0}}, {{0, 1, 2}, {1, 0, 3}});
    MStlGrowBorder machine(mesh);
    mesh.ClearMarks();
    machine.Start(0);
    ASSERT_TRUE(machine.FindFacetAcrossGate());
    EXPECT_EQ(machine.FacetAcross(), 1u);
    EXPECT_EQ(machine.ThirdVertex(), 3u);
    EXPECT_EQ(machine.Classify(), OpNewVertex);
    ASSERT_TRUE(machine.GrowStep());
    EXPECT_EQ(ContourVertices(machine, machine.CurrentContour()),
              (std::vector<MStlVertexRef>{0, 3, 1, 2}));
    EXPECT_EQ(machine.Point(machine.Gate()).data.vertex, 3u) << "the gate advances";
}

TEST(MStlGrowBorder, HandleNeedsSplitAndUnionWithinOneWalk) {
    // Walking round the handle, the border first pinches off a second contour (split) and
    // later meets it again from the other side (union).
    MStlBase mesh;
    Torus(mesh, 6, 4);
    MStlGrowBorder machine(mesh);
    const std::vector<int> cases = WalkCases(mesh, machine);
    EXPECT_NE(std::find(cases.begin(), cases.end(), int(OpSplit)), cases.end());
    EXPECT_NE(std::find(cases.begin(), cases.end(), int(OpUnion)), cases.end());
    EXPECT_EQ(machine.ContourCount(), 0u);
    size_t visited = 0;
    mesh.ForEachFacet([&](MStlFacetRef, const MStlFacet& f) { visited += f.visited; });
    EXPECT_EQ(visited, mesh.FacetCount()) << "one walk covers the closed torus";
}

TEST(MStlGrowBorder, GrowAllLeavesTheOpenBoundariesOfEveryRegion) {
    // An open box (five faces) has one boundary of four corners; two separate triangles have
    // one boundary each; a closed cube has none. Marks are cleared afterwards.
    MStlBase box;
    Build(box,
          {{0, 0, 0}, {9, 0, 0}, {9, 9, 0}, {0, 9, 0}, {0, 0, 9}, {9, 0, 9}, {9, 9, 9}, {0, 9, 9}},
          {{0, 2, 1},
           {0, 3, 2},
           {0, 1, 5},
           {0, 5, 4},
           {1, 2, 6},
           {1, 6, 5},
           {2, 3, 7},
           {2, 7, 6},
           {3, 0, 4},
           {3, 4, 7}});
    MStlGrowBorder m1(box);
    m1.GrowAll();
    ASSERT_EQ(m1.ContourCount(), 1u);
    std::vector<MStlVertexRef> rim = ContourVertices(m1, m1.FirstContour());
    std::sort(rim.begin(), rim.end());
    EXPECT_EQ(rim, (std::vector<MStlVertexRef>{4, 5, 6, 7}));
    box.ForEachVertex([](MStlVertexRef v, const MStlVertex& r) { EXPECT_EQ(r.border, 0) << v; });

    MStlBase two;
    Build(two, {{0, 0, 0}, {9, 0, 0}, {0, 9, 0}, {50, 0, 0}, {59, 0, 0}, {50, 9, 0}},
          {{0, 1, 2}, {3, 4, 5}});
    MStlGrowBorder m2(two);
    m2.GrowAll();
    EXPECT_EQ(m2.ContourCount(), 2u);

    MStlBase cube;
    Cube(cube);
    MStlGrowBorder m3(cube);
    m3.GrowAll();
    EXPECT_EQ(m3.ContourCount(), 0u);
}

TEST(MStlGrowBorder, RunRecordsTouchedFacetsAndMarksSelection) {
    MStlBase mesh;
    Cube(mesh);
    MStlGrowBorder machine(mesh);
    machine.recordFacets = true;
    machine.markSelected = true;
    mesh.ClearMarks();
    machine.Grow(0);
    EXPECT_EQ(machine.touchedFacets.size(), 12u);
    mesh.ForEachFacet([](MStlFacetRef f, const MStlFacet& r) { EXPECT_TRUE(r.IsSelected()) << f; });
}

// The facet across a gate is looked up from the end with fewer facets; the answer must be the
// one the edge itself gives, under either edge rule, and an edge of three facets stays a
// border. Gate: the centre of a fan of six, whose rim corner 1 has only two facets.
TEST(MStlGrowBorder, FindsTheFacetAcrossFromEitherEndOfTheGate) {
    const std::vector<P> points = {{0, 0, 0},    {100, 0, 0},   {50, 87, 0},  {-50, 87, 0},
                                   {-100, 0, 0}, {-50, -87, 0}, {50, -87, 0}, {50, 0, 90}};
    std::vector<F> fan;
    for (int i = 1; i <= 6; ++i) fan.push_back({0, i, i % 6 + 1});
    struct Case {
        bool oppositeEdgeRule;
        bool thirdFacetOnTheEdge;  // (1, 0, 7): the gate edge 0 -> 1 then has three facets
        bool found;
        MStlFacetRef facet;
        MStlVertexRef third;
    };
    const Case cases[] = {
        {true, false, true, 5, 6},   // across 0 -> 1 runs 1 -> 0: facet (0, 6, 1)
        {false, false, true, 0, 2},  // runs 0 -> 1: facet (0, 1, 2) itself
        {true, true, false, kNoRef, kNoRef},
        {false, true, true, 0, 2},  // (1, 0, 7) runs 1 -> 0, so only one facet runs 0 -> 1
    };
    for (const Case& c : cases) {
        MStlBase mesh;
        std::vector<F> facets = fan;
        if (c.thirdFacetOnTheEdge) facets.push_back({1, 0, 7});
        Build(mesh, points, facets);
        MStlGrowBorder machine(mesh);
        machine.oppositeEdgeRule = c.oppositeEdgeRule;
        machine.Start(0);
        ASSERT_EQ(machine.Point(machine.Gate()).data.vertex, 0u);
        SCOPED_TRACE(testing::Message() << "opposite " << c.oppositeEdgeRule << " third facet "
                                        << c.thirdFacetOnTheEdge);
        EXPECT_EQ(machine.FindFacetAcrossGate(), c.found);
        EXPECT_EQ(machine.FacetAcross(), c.facet);
        EXPECT_EQ(machine.ThirdVertex(), c.third);
    }
}

namespace {

// Meshes whose edges are not all shared by two facets: a torus with one facet deleted (a hole
// in the storage, an open boundary); a fan of 260 around one vertex (its list is sorted rather
// than searched) closed by a cone, with one rim edge carrying a third facet and another a
// facet that repeats its neighbour's direction, and the centre and the apex (each with more
// facets than the table counts) joined by an edge; two facets back to back.
std::vector<std::unique_ptr<MStlBase>> IrregularMeshes() {
    std::vector<std::unique_ptr<MStlBase>> meshes;
    auto torus = std::make_unique<MStlBase>();
    Torus(*torus, 12, 8);
    torus->DeleteFacet(17);
    meshes.push_back(std::move(torus));

    auto fan = std::make_unique<MStlBase>();
    std::vector<P> points = {{0, 0, 0}, {0, 0, 90000}, {0, 0, -90000}};
    constexpr int kRim = 260;
    for (int i = 0; i < kRim; ++i) {
        const double t = 2 * std::numbers::pi * i / kRim;
        points.push_back({int32_t(std::lround(50000 * std::cos(t))),
                          int32_t(std::lround(50000 * std::sin(t))), 0});
    }
    std::vector<F> facets;
    for (int i = 0; i < kRim; ++i) {
        const int r = 3 + i, s = 3 + (i + 1) % kRim;
        facets.push_back({0, r, s});
        facets.push_back({1, s, r});
    }
    facets.push_back({4, 3, 2});  // third facet on the rim edge 3 - 4
    facets.push_back({0, 6, 7});  // repeats the direction 6 -> 7 of the fan's own facet
    facets.push_back({2, 0, 9});  // a facet at the centre's neighbourhood, off the surface
    facets.push_back({0, 1, 5});  // joins the centre and the apex, both of over 255 facets
    Build(*fan, points, facets);
    meshes.push_back(std::move(fan));

    auto pair = std::make_unique<MStlBase>();
    Build(*pair, {{0, 0, 0}, {9, 0, 0}, {0, 9, 0}}, {{0, 1, 2}, {0, 2, 1}});
    meshes.push_back(std::move(pair));
    return meshes;
}

}  // namespace

// The table holds, for every half-edge a -> b, the facet that alone runs b -> a: what a search
// of every facet gives, on one thread or several.
TEST(MStlAcrossTable, HoldsTheOneFacetRunningEachEdgeBackwards) {
    using mesh::detail::BuildAcrossTable;
    for (auto& mesh : IrregularMeshes()) {
        mesh::detail::MStlAcrossTable table;
        BuildAcrossTable(*mesh, table);
        ASSERT_EQ(table.across.size(), 3u * mesh->FacetSlots());
        for (MStlFacetRef f = 0; f < mesh->FacetSlots(); ++f) {
            for (uint32_t i = 0; i < 3; ++i) {
                uint32_t expected = kNoRef;
                if (mesh->IsFacet(f)) {
                    const MStlVertexRef a = mesh->Facet(f).v[i], b = mesh->Facet(f).v[(i + 1) % 3];
                    int runs = 0;
                    mesh->ForEachFacet([&](MStlFacetRef g, const MStlFacet& r) {
                        for (uint32_t j = 0; j < 3; ++j) {
                            if (r.v[j] != b || r.v[(j + 1) % 3] != a) continue;
                            ++runs;
                            expected = 3 * g + j;
                        }
                    });
                    if (runs != 1) expected = kNoRef;
                }
                EXPECT_EQ(table.across[3 * f + i], expected) << "facet " << f << " corner " << i;
            }
        }
        for (MStlVertexRef v = 0; v < mesh->VertexCount(); ++v)
            EXPECT_EQ(table.degree[v], std::min<size_t>(mesh->Incident(v).size(), 255)) << v;
        mesh->SetThreads(0);
        mesh::detail::MStlAcrossTable parallel;
        BuildAcrossTable(*mesh, parallel);
        EXPECT_EQ(parallel.across, table.across);
        EXPECT_EQ(parallel.degree, table.degree);
    }
}

// Walking through the table takes the same steps, finds the same facets and counts the same
// search steps as searching the links, from every seed.
TEST(MStlAcrossTable, WalksAsTheSearchDoes) {
    for (auto& mesh : IrregularMeshes()) {
        mesh::detail::MStlAcrossTable table;
        mesh::detail::BuildAcrossTable(*mesh, table);
        for (MStlFacetRef seed = 0; seed < mesh->FacetSlots(); ++seed) {
            if (!mesh->IsFacet(seed)) continue;
            SCOPED_TRACE(testing::Message() << "seed " << seed);
            MStlGrowBorder searching(*mesh);
            std::vector<uint64_t> searched;
            const std::vector<int> cases = WalkCases(*mesh, searching, seed, &searched);
            const std::vector<uint8_t> marks = [&] {
                std::vector<uint8_t> m;
                mesh->ForEachFacet(
                    [&](MStlFacetRef, const MStlFacet& r) { m.push_back(r.visited); });
                return m;
            }();
            MStlGrowBorder looking(*mesh);
            looking.UseAcrossTable(table.across.data(), table.degree.data());
            std::vector<uint64_t> looked;
            EXPECT_EQ(WalkCases(*mesh, looking, seed, &looked), cases);
            EXPECT_EQ(looked, searched);
            std::vector<uint8_t> after;
            mesh->ForEachFacet(
                [&](MStlFacetRef, const MStlFacet& r) { after.push_back(r.visited); });
            EXPECT_EQ(after, marks);
        }
    }
}
