#include "mesh/MStlCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "MeshTestUtil.h"
#include "foundation/MMemFile.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlCompare.h"
#include "mesh/MStlProgress.h"

using namespace meshtest;

namespace {

std::vector<uint8_t> Le32(std::initializer_list<int32_t> values) {
    std::vector<uint8_t> out;
    for (int32_t v : values)
        for (int k = 0; k < 4; ++k)
            out.push_back(uint8_t(uint32_t(v) >> (8 * k)));
    return out;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Corner positions of every facet, in list order and corner order.
std::vector<std::array<P, 3>> FacetCorners(const MStlBase& mesh) {
    std::vector<std::array<P, 3>> out;
    mesh.ForEachFacet([&](MStlFacetRef, const MStlFacet& f) {
        std::array<P, 3> t;
        for (int i = 0; i < 3; ++i) {
            const MStlVertex& v = mesh.Vertex(f.v[i]);
            t[i] = {v.x, v.y, v.z};
        }
        out.push_back(t);
    });
    return out;
}

// The worked example: seed A, B, C; OpNewVertex for D, width 2, difference (0, 0, 10000)
// from A; OpConnectForward (facet with C); OpClose (facet with D); end.
const std::vector<uint8_t> kTetrahedron = Cat({
    {0x01},
    Le32({0, 0, 0, 10000, 0, 0, 0, 10000, 0}),
    {0x0A, 0x00, 0x00, 0x00, 0x00, 0x10, 0x27},
    {0x03},
    {0x07},
    {0xFF},
});

}  // namespace

TEST(MStlCodec, EncodesTheTetrahedronAsTheWorkedExample) {
    MStlBase mesh;
    Tetrahedron(mesh);
    EXPECT_EQ(Encode(mesh), kTetrahedron);
    ASSERT_EQ(kTetrahedron.size(), 47u);
}

TEST(MStlCodec, DecodesTheTetrahedronInWalkOrderStartingEachGrownFacetAtTheGatesNext) {
    MStlBase mesh;
    int64_t consumed = 0;
    ASSERT_TRUE(Decode(kTetrahedron, mesh, nullptr, &consumed));
    EXPECT_EQ(consumed, 47);
    const P A{0, 0, 0}, B{10000, 0, 0}, C{0, 10000, 0}, D{0, 0, 10000};
    const std::vector<std::array<P, 3>> expected = {{A, B, C}, {B, A, D}, {B, D, C}, {A, C, D}};
    EXPECT_EQ(FacetCorners(mesh), expected);
    EXPECT_EQ(mesh.VertexCount(), 4u);
    // Normals are recomputed from the corners.
    const MStlFacet& first = mesh.Facet(0);
    EXPECT_FLOAT_EQ(first.normal[2], 1.0f);
}

TEST(MStlCodec, CodesSingleFacetsAndDisconnectedFacetsAsSeedsWithOneRoundOfSkips) {
    MStlBase one;
    Build(one, {{0, 0, 0}, {5, 0, 0}, {0, 5, 0}}, {{0, 1, 2}});
    const std::vector<uint8_t> bytes = Encode(one);
    EXPECT_EQ(bytes.size(), 41u);
    EXPECT_EQ(Ops(bytes), (std::vector<int>{1, 0, 0, 0, 255}));

    MStlBase two;
    Build(two, {{0, 0, 0}, {5, 0, 0}, {0, 5, 0}, {100, 0, 0}, {105, 0, 0}, {100, 5, 0}},
          {{0, 1, 2}, {3, 4, 5}});
    EXPECT_EQ(Ops(Encode(two)), (std::vector<int>{1, 0, 0, 0, 1, 0, 0, 0, 255}));

    MStlBase empty;
    EXPECT_EQ(Encode(empty), std::vector<uint8_t>{0xFF});
    MStlBase decoded;
    EXPECT_TRUE(Decode({0xFF}, decoded));
    EXPECT_EQ(decoded.FacetCount(), 0u);
}

TEST(MStlCodec, ChoosesTheNewVertexWidthFromTheLargestMagnitude) {
    struct Case {
        const char* why;
        P delta;
        std::vector<uint8_t> op;
    };
    const Case cases[] = {
        {"w=2, Y negative", {255, -256, 0}, {0x4A, 0xFF, 0x00, 0x00, 0x01, 0x00, 0x00}},
        {"w=1, Z negative", {0, 0, -1}, {0x22, 0x00, 0x00, 0x01}},
        {"w=3 limit", {0xFFFFFF, 0, 0}, {0x12, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}},
        {"absolute past 2^24", {16777216, 0, 7},
         Cat({{0x1A}, Le32({1000 + 16777216, 0, 7})})},
        {"absolute ignores signs", {-16777216, -1, 0},
         Cat({{0x1A}, Le32({1000 - 16777216, -1, 0})})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Seed (A, B, C) with the gate at A; the facet across A -> B is (B, A, D), so the
        // new vertex D is coded as D - A.
        const P A{1000, 0, 0}, B{50000, 0, 0}, C{1000, 50000, 0};
        const P D{A[0] + c.delta[0], A[1] + c.delta[1], A[2] + c.delta[2]};
        MStlBase mesh;
        Build(mesh, {A, B, C, D}, {{0, 1, 2}, {1, 0, 3}});
        const std::vector<uint8_t> bytes = Encode(mesh);
        ASSERT_GT(bytes.size(), 37 + c.op.size());
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 37, bytes.begin() + 37 + c.op.size()),
                  c.op);
        MStlBase back;
        ASSERT_TRUE(Decode(bytes, back));
        EXPECT_TRUE(SameMesh(mesh, back));
    }
}

TEST(MStlCodec, RoundTripsExtremeCoordinatesWithoutOverflow) {
    MStlBase mesh;
    Build(mesh,
          {{INT32_MIN, INT32_MIN, 0}, {INT32_MAX, INT32_MIN, 0}, {0, INT32_MAX, 7},
           {0, 0, INT32_MIN}, {INT32_MAX, INT32_MAX, INT32_MAX}},
          {{0, 1, 2}, {1, 0, 3}, {2, 1, 4}, {0, 2, 3}});
    const std::vector<uint8_t> bytes = Encode(mesh);
    MStlBase back;
    ASSERT_TRUE(Decode(bytes, back));
    EXPECT_TRUE(SameMesh(mesh, back));
}

TEST(MStlCodec, TorusNeedsSplitAndUnionAndRoundTrips) {
    MStlBase mesh;
    Torus(mesh, 12, 8);
    ASSERT_EQ(mesh.FacetCount(), 192u);
    const std::vector<uint8_t> bytes = Encode(mesh);
    const std::vector<int> ops = Ops(bytes);
    EXPECT_NE(std::find(ops.begin(), ops.end(), int(OpSplit)), ops.end());
    EXPECT_NE(std::find(ops.begin(), ops.end(), int(OpUnion)), ops.end());
    EXPECT_EQ(std::count(ops.begin(), ops.end(), int(OpSeed)), 1);
    EXPECT_EQ(Encode(mesh), bytes) << "encoding twice must give the same bytes";

    MStlBase back;
    std::string why;
    ASSERT_TRUE(Decode(bytes, back, &why)) << why;
    EXPECT_TRUE(SameMesh(mesh, back, &why)) << why;
    // A decoded mesh codes to the same size: the walk sees the same connectivity.
    EXPECT_EQ(Encode(back).size(), bytes.size());
}

TEST(MStlCodec, NeverCrossesAnEdgeSharedByThreeFacets) {
    // Three fins on the edge A-B: no facet may be reached across that edge, so each fin is a
    // seed of its own.
    MStlBase mesh;
    Build(mesh, {{0, 0, 0}, {100, 0, 0}, {50, 50, 0}, {50, -50, 0}, {50, 0, 50}},
          {{0, 1, 2}, {1, 0, 3}, {1, 0, 4}});
    const std::vector<int> ops = Ops(Encode(mesh));
    EXPECT_EQ(std::count(ops.begin(), ops.end(), int(OpSeed)), 3);
    EXPECT_EQ(std::count(ops.begin(), ops.end(), int(OpNewVertex)), 0);
}

namespace {

class RecordingSink : public MProgressSink {
public:
    void ProgressBegun(int) override {}
    void ProgressPercent(int, int percent) override { last = percent; }
    void ProgressEnded(int) override {}
    void ProgressCaption(int, const char* caption) override { captions.push_back(caption); }
    int last = -1;
    std::vector<std::string> captions;
};

}  // namespace

TEST(MStlCodec, ProgressReachesTheFacetCountExactly) {
    MStlBase mesh;
    Torus(mesh, 10, 10);
    RecordingSink sink;
    ProgressSetSink(0, &sink);
    Encode(mesh);
    ProgressSetSink(0, nullptr);
    EXPECT_EQ(sink.last, 100);
    EXPECT_EQ(sink.captions, std::vector<std::string>{"Compressing STL"});
    EXPECT_EQ(ProgressDepth(), 0);
}

TEST(MStlCodec, RejectsMalformedStreams) {
    const std::vector<uint8_t> seed = Cat({{0x01}, Le32({0, 0, 0, 10000, 0, 0, 0, 10000, 0})});
    struct Case {
        const char* why;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"no end byte", seed},
        {"operation before any seed", {0x03, 0xFF}},
        {"skip before any seed", {0x00, 0xFF}},
        {"seed with a repeated corner",
         Cat({{0x01}, Le32({0, 0, 0, 0, 0, 0, 0, 10000, 0}), {0xFF}})},
        {"split index beyond the border", Cat({seed, {0x05}, Le32({3}), {0xFF}})},
        {"union into the gate's own contour", Cat({seed, {0x06}, Le32({2}), {0xFF}})},
        {"split onto the gate itself", Cat({seed, {0x05}, Le32({0}), {0xFF}})},
        {"connect backward onto a two-point contour", Cat({seed, {0x03, 0x04, 0xFF}})},
        {"new vertex on the gate edge's own vertex", Cat({seed, {0x02, 0, 0, 0, 0xFF}})},
        {"extra bits on a plain code", Cat({seed, {0x0B, 0xFF}})},
        {"truncated new vertex", Cat({seed, {0x12, 0x01, 0x02}})},
        {"walk over, then a growing code", Cat({seed, {0x00, 0x00, 0x00, 0x03, 0xFF}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MStlBase mesh;
        std::string why;
        EXPECT_FALSE(Decode(c.bytes, mesh, &why));
        EXPECT_NE(why.find("Corrupt"), std::string::npos) << why;
    }
}

TEST(MStlCodec, FailsOnEveryTruncationAndSurvivesRandomDamage) {
    MStlBase mesh;
    Torus(mesh, 9, 7);
    const std::vector<uint8_t> bytes = Encode(mesh);
    for (size_t n = 0; n < bytes.size(); ++n) {
        MStlBase part;
        EXPECT_FALSE(Decode(std::vector<uint8_t>(bytes.begin(), bytes.begin() + n), part))
            << "prefix of " << n << " bytes";
    }
    const unsigned seed = 20261218;
    std::mt19937 rng(seed);
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> damaged = bytes;
        const int flips = 1 + int(rng() % 4);
        for (int k = 0; k < flips; ++k)
            damaged[rng() % damaged.size()] ^= uint8_t(1u << (rng() % 8));
        MStlBase out;
        Decode(damaged, out);  // fails or decodes to something; never crashes
    }
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> noise(1 + rng() % 300);
        for (uint8_t& b : noise)
            b = uint8_t(rng());
        if (round % 2)
            noise[0] = 0x01;  // start with a seed so that the walk runs
        MStlBase out;
        Decode(noise, out);
    }
    SUCCEED() << "seed " << seed;
}

TEST(ReadIndexedMesh, ReadsWidthsFromExtentAndVertexCount) {
    // Extent 255 fits one byte per coordinate; V = 4 one byte per index. Vertex 3 repeats
    // vertex 0, so the facet that uses both is dropped.
    const std::vector<uint8_t> bytes = Cat({
        Le32({10, 20, 30, 265, 21, 30}),
        Le32({4}),
        {0, 0, 0, 255, 0, 0, 0, 1, 0},
        {0, 0, 0},
        Le32({3}),
        {0, 1, 2, 1, 0, 2, 0, 3, 1},
    });
    MMemFile in(bytes);
    MStlBase mesh;
    ASSERT_TRUE(ReadIndexedMesh(mesh, in).ok());
    EXPECT_EQ(mesh.VertexCount(), 3u);
    EXPECT_EQ(mesh.FacetCount(), 2u);
    EXPECT_EQ(mesh.Box().maxX, 265);
    EXPECT_EQ(in.Tell(), int64_t(bytes.size()));
    const MStlVertex& b = mesh.Vertex(mesh.Facet(0).v[1]);
    EXPECT_EQ(b.x, 265);

    // Extent 256 needs two bytes; 256 vertices need two-byte indices.
    std::vector<uint8_t> wide = Cat({Le32({0, 0, 0, 256, 0, 0}), Le32({256})});
    for (int i = 0; i < 256; ++i) {
        const uint8_t c[6] = {uint8_t(i), 0, uint8_t(i == 255), 0, 0, 0};
        wide.insert(wide.end(), c, c + 6);
    }
    const std::vector<uint8_t> facet = Cat({Le32({1}), {0, 0, 1, 0, 255, 0}});
    wide.insert(wide.end(), facet.begin(), facet.end());
    MMemFile win(wide);
    MStlBase wideMesh;
    ASSERT_TRUE(ReadIndexedMesh(wideMesh, win).ok());
    EXPECT_EQ(wideMesh.VertexCount(), 256u);
    ASSERT_EQ(wideMesh.FacetCount(), 1u);
    const MStlVertex& last = wideMesh.Vertex(wideMesh.Facet(0).v[2]);
    EXPECT_EQ(last.x, 255);
    EXPECT_EQ(last.y, 1);
}

TEST(ReadIndexedMesh, RejectsCountsAndIndicesTheDataCannotHold) {
    const std::vector<uint8_t> header = Le32({0, 0, 0, 10, 10, 10});
    struct Case {
        const char* why;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"vertex count past the data", Cat({header, Le32({0x7FFFFFFF}), {1, 2, 3}})},
        {"facet count past the data",
         Cat({header, Le32({3}), {0, 0, 0, 1, 0, 0, 0, 1, 0}, Le32({1000000})})},
        {"index not below V",
         Cat({header, Le32({3}), {0, 0, 0, 1, 0, 0, 0, 1, 0}, Le32({1}), {0, 1, 3}})},
        {"short box", {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MMemFile in(c.bytes);
        MStlBase mesh;
        EXPECT_EQ(ReadIndexedMesh(mesh, in).code(), StatusCode::Corrupt);
        EXPECT_EQ(in.GetError(), kFileErrCorrupt);
    }
    const std::vector<uint8_t> good =
        Cat({header, Le32({3}), {0, 0, 0, 1, 0, 0, 0, 1, 0}, Le32({1}), {0, 1, 2}});
    for (size_t n = 0; n < good.size(); ++n) {
        MMemFile in(std::vector<uint8_t>(good.begin(), good.begin() + n));
        MStlBase mesh;
        EXPECT_FALSE(ReadIndexedMesh(mesh, in).ok()) << n;
    }
}

TEST(MStlCodec, PositionsMetAgainWeldToTheEarlierVertex) {
    // Two triangles touching at one corner: the second is a seed of its own whose corner
    // lands on a vertex the first walk made, and must come back as that same vertex.
    MStlBase mesh;
    Build(mesh, {{0, 0, 0}, {10, 0, 0}, {5, 5, 0}, {10, 10, 0}, {0, 10, 0}},
          {{0, 1, 2}, {2, 3, 4}});
    const std::vector<uint8_t> bytes = Encode(mesh);
    const std::vector<int> ops = Ops(bytes);
    EXPECT_EQ(std::count(ops.begin(), ops.end(), int(OpSeed)), 2);
    MStlBase back;
    ASSERT_TRUE(Decode(bytes, back));
    EXPECT_EQ(back.VertexCount(), 5u);
    EXPECT_TRUE(SameMesh(mesh, back));
    EXPECT_EQ(back.Incident(back.Facet(0).v[2]).size(), 2u) << "both facets on the shared vertex";
}
