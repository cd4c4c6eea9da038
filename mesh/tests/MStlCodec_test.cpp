#include "mesh/MStlCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <span>

#include "MeshTestUtil.h"
#include "ReferenceDecoder.h"
#include "foundation/MEndian.h"
#include "foundation/MMemFile.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlCompare.h"
#include "mesh/MStlFileReader.h"
#include "mesh/MStlProgress.h"
#include "testsupport/Corpus.h"
#include "testsupport/TestFiles.h"

using namespace meshtest;

namespace {

std::vector<uint8_t> Le32(std::initializer_list<int32_t> values) {
    std::vector<uint8_t> out;
    for (int32_t v : values) AppendLE32(out, uint32_t(v));
    return out;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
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
        {"absolute past 2^24", {16777216, 0, 7}, Cat({{0x1A}, Le32({1000 + 16777216, 0, 7})})},
        {"absolute ignores signs",
         {-16777216, -1, 0},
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
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 37, bytes.begin() + 37 + c.op.size()), c.op);
        MStlBase back;
        ASSERT_TRUE(Decode(bytes, back));
        EXPECT_TRUE(SameMesh(mesh, back));
    }
}

TEST(MStlCodec, RoundTripsExtremeCoordinatesWithoutOverflow) {
    MStlBase mesh;
    Build(mesh,
          {{INT32_MIN, INT32_MIN, 0},
           {INT32_MAX, INT32_MIN, 0},
           {0, INT32_MAX, 7},
           {0, 0, INT32_MIN},
           {INT32_MAX, INT32_MAX, INT32_MAX}},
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
        for (uint8_t& b : noise) b = uint8_t(rng());
        if (round % 2) noise[0] = 0x01;  // start with a seed so that the walk runs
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

// ---- the decoder against the reference walk ----

namespace {

// The first difference between two meshes as stored, or "": vertices in reference order
// (position, serial, border count, flags), facet slots (corners, normal bits, marks) and every
// vertex's incident facets in order.
std::string StoredDifference(const MStlBase& a, const MStlBase& b) {
    if (a.VertexCount() != b.VertexCount())
        return std::to_string(a.VertexCount()) + " vertices against " +
               std::to_string(b.VertexCount());
    if (a.FacetSlots() != b.FacetSlots() || a.FacetCount() != b.FacetCount())
        return std::to_string(a.FacetSlots()) + " facet slots against " +
               std::to_string(b.FacetSlots());
    for (MStlVertexRef v = 0; v < a.VertexCount(); ++v) {
        const MStlVertex& x = a.Vertex(v);
        const MStlVertex& y = b.Vertex(v);
        if (x.x != y.x || x.y != y.y || x.z != y.z || x.serial != y.serial ||
            x.border != y.border || x.flags != y.flags)
            return "vertex " + std::to_string(v) + " differs";
        const std::span<const MStlFacetRef> ia = a.Incident(v), ib = b.Incident(v);
        if (!std::equal(ia.begin(), ia.end(), ib.begin(), ib.end()))
            return "incident facets of vertex " + std::to_string(v) + " differ";
    }
    for (MStlFacetRef f = 0; f < a.FacetSlots(); ++f) {
        if (a.IsFacet(f) != b.IsFacet(f)) return "facet slot " + std::to_string(f) + " differs";
        if (!a.IsFacet(f)) continue;
        const MStlFacet& x = a.Facet(f);
        const MStlFacet& y = b.Facet(f);
        if (std::memcmp(x.v, y.v, sizeof x.v) != 0 ||
            std::memcmp(x.normal, y.normal, sizeof x.normal) != 0 || x.visited != y.visited ||
            x.flag != y.flag || x.selected != y.selected || x.flags != y.flags)
            return "facet " + std::to_string(f) + " differs";
    }
    return "";
}

// Decodes `bytes` with the reference walk and with the codec and checks that both give the
// same result, reason, bytes consumed and stored mesh, and that the scanner agrees with a
// decode that succeeds and never passes a stream that fails for being cut short or for a bad
// operation byte. Returns whether the stream decoded.
bool ExpectSameDecode(const std::vector<uint8_t>& bytes) {
    MStlBase expected;
    const ReferenceResult want = ReferenceDecode(bytes, expected);
    MStlBase got;
    MMemFile in(bytes);
    MStlCodec codec(got);
    codec.AttachStream(&in);
    const bool ok = codec.Run();
    EXPECT_EQ(ok, want.ok) << want.why;
    EXPECT_EQ(codec.LastStatus().ToString(), want.why);
    EXPECT_EQ(in.Tell(), int64_t(want.consumed));
    EXPECT_EQ(in.GetError(), ok ? kFileErrNone : kFileErrCorrupt);
    EXPECT_EQ(StoredDifference(expected, got), "");
    // Walking for the box alone stops where decoding stops, for the same reason, and finds
    // the box and facet count of the decoded mesh.
    MStlBase walked;
    MMemFile again(bytes);
    MStlCodec boxOnly(walked);
    boxOnly.SetBoxOnly(true);
    boxOnly.AttachStream(&again);
    EXPECT_EQ(boxOnly.Run(), ok);
    EXPECT_EQ(boxOnly.LastStatus().ToString(), want.why);
    EXPECT_EQ(again.Tell(), in.Tell());
    EXPECT_EQ(walked.FacetCount(), got.FacetCount());
    const MStlBox& a = walked.Box();
    const MStlBox& b = got.Box();
    EXPECT_TRUE(a.minX == b.minX && a.maxX == b.maxX && a.minY == b.minY && a.maxY == b.maxY &&
                a.minZ == b.minZ && a.maxZ == b.maxZ)
        << "box of the walk differs from the decoded mesh's";
    uint64_t facets = 0, length = 0;
    const Status scan = ScanCodedMesh(bytes, &facets, &length);
    if (ok) {
        EXPECT_TRUE(scan.ok()) << scan.ToString();
        EXPECT_EQ(facets, got.FacetCount());
        EXPECT_EQ(length, want.consumed);
    } else if (want.why.find("ends before its end byte") != std::string::npos ||
               want.why.find("ends inside") != std::string::npos ||
               want.why.find("unknown operation") != std::string::npos) {
        EXPECT_FALSE(scan.ok());
    }
    return ok;
}

// Makes coded streams that follow a live walk: each operation is chosen from the state of a
// reference decoder that has read the stream so far. A tame maker picks operations that apply
// (a split's point on the gate's contour but not the gate edge, a union's on another, no
// connect that would leave two points), so that its streams run long and mostly decode,
// failing only where positions happen to repeat a corner; a wild one now and then picks one
// that cannot apply (an index past the border or on the wrong contour, a growing code after
// the walk, a connect on a small contour), and the damage weight adds bad bytes and cuts.
class StreamMaker {
public:
    struct Weights {
        int skip, newVertex, forward, backward, split, join, close, seed, end, damage;
    };

    StreamMaker(uint32_t seed, const Weights& w, bool wild)
        : m_rng(seed), m_w(w), m_wild(wild), m_decoder(m_scratch) {}

    // Up to `operations` operations, then the end byte; a few bytes of noise may follow
    // whatever ended the stream, which no decoder may read.
    std::vector<uint8_t> Make(int operations) {
        int i = 0;
        for (; i < operations; ++i) {
            const size_t before = m_bytes.size();
            Emit();
            size_t pos = before;
            if (m_decoder.Next(m_bytes, &pos) != ReferenceDecoder::kMore) break;
        }
        if (i == operations) m_bytes.push_back(0xFF);
        for (uint32_t n = Below(4) == 0 ? Below(6) : 0; n > 0; --n)
            m_bytes.push_back(uint8_t(m_rng()));
        return m_bytes;
    }

private:
    uint32_t Below(uint32_t n) { return n ? uint32_t(m_rng() % n) : 0; }
    void U32(uint32_t v) { AppendLE32(m_bytes, v); }
    // Positions come from a small box so that new vertices often land on old ones (welding)
    // and now and then on the gate edge's own (a repeated corner).
    int32_t Coordinate() { return int32_t(Below(41)) - 20; }

    uint32_t BorderPoints() const {
        uint32_t total = 0;
        for (M3dContourRef k = m_decoder.FirstContour(); k != kNoRef; k = m_decoder.Contour(k).next)
            total += m_decoder.Contour(k).count;
        return total;
    }
    uint32_t CurrentCount() const { return m_decoder.Contour(m_decoder.CurrentContour()).count; }
    // Whether a facet on the gate edge with third corner at vertex v would repeat a corner.
    bool Repeats(MStlVertexRef v) const {
        const M3dPointRef g = m_decoder.Gate();
        const MStlPoint c = m_scratch.Vertex(v).Point();
        return c == m_scratch.Vertex(m_decoder.Point(g).data.vertex).Point() ||
               c == m_scratch.Vertex(m_decoder.Point(m_decoder.Point(g).next).data.vertex).Point();
    }
    // A wild maker's rare choice of something that cannot apply.
    bool Wild() { return m_wild && Below(40) == 0; }
    // The index of a random point that a split (on the gate's contour, not the gate or the
    // point after it) or a union (on another contour) can use; false when there is none.
    bool PickIndex(bool split, uint32_t* index) {
        std::vector<uint32_t> usable;
        uint32_t at = 0;
        const M3dPointRef g = m_decoder.Gate();
        const M3dPointRef n = m_decoder.Point(g).next;
        for (M3dContourRef k = m_decoder.FirstContour(); k != kNoRef;
             k = m_decoder.Contour(k).next) {
            const bool own = k == m_decoder.CurrentContour();
            M3dPointRef p = m_decoder.Contour(k).head;
            for (uint32_t i = 0; i < m_decoder.Contour(k).count; ++i, ++at) {
                if ((split ? own && p != g && p != n : !own) &&
                    !Repeats(m_decoder.Point(p).data.vertex))
                    usable.push_back(at);
                p = m_decoder.Point(p).next;
            }
        }
        if (usable.empty()) return false;
        *index = usable[Below(uint32_t(usable.size()))];
        return true;
    }

    void Emit() {
        const Weights& w = m_w;
        if (m_decoder.Gate() == kNoRef) {
            if (Wild())
                m_bytes.push_back(uint8_t(Below(2) ? OpSkip : OpConnectForward));
            else
                Seed();
            return;
        }
        int pick = int(Below(uint32_t(w.skip + w.newVertex + w.forward + w.backward + w.split +
                                      w.join + w.close + w.seed + w.end + w.damage)));
        auto is = [&](int weight) {
            const bool hit = pick < weight;
            pick -= weight;
            return hit;
        };
        if (is(w.skip)) {
            m_bytes.push_back(OpSkip);
        } else if (is(w.newVertex)) {
            NewVertex();
        } else if (is(w.forward) || is(w.backward)) {
            const bool backward = pick < 0 && pick >= -w.backward;
            const M3dPointRef g = m_decoder.Gate();
            const M3dPointRef c =
                backward ? m_decoder.Point(g).prev : m_decoder.Point(m_decoder.Point(g).next).next;
            if ((CurrentCount() > 3 && !Repeats(m_decoder.Point(c).data.vertex)) || Wild())
                m_bytes.push_back(backward ? OpConnectBackward : OpConnectForward);
            else
                NewVertex();
        } else if (is(w.split)) {
            Indexed(OpSplit);
        } else if (is(w.join)) {
            Indexed(OpUnion);
        } else if (is(w.close)) {
            const M3dPointRef g = m_decoder.Gate();
            const M3dPointRef c = m_decoder.Point(m_decoder.Point(g).next).next;
            if (!Repeats(m_decoder.Point(c).data.vertex) || Wild())
                m_bytes.push_back(OpClose);
            else
                NewVertex();
        } else if (is(w.seed)) {
            Seed();
        } else if (is(w.end)) {
            m_bytes.push_back(0xFF);
        } else {
            Damage();
        }
    }
    // Mostly a point the operation can use: one of the gate's contour for a split, of
    // another for a union; sometimes any index up to a little past the border.
    void Indexed(uint8_t op) {
        uint32_t index = 0;
        if (Wild()) {
            index = Below(BorderPoints() + 3);
        } else if (!PickIndex(op == OpSplit, &index)) {
            NewVertex();
            return;
        }
        m_bytes.push_back(op);
        U32(index);
    }
    void Seed() {
        m_bytes.push_back(OpSeed);
        for (int i = 0; i < 9; ++i) U32(uint32_t(Coordinate()));
    }
    void NewVertex() {
        const int32_t target[3] = {Coordinate(), Coordinate(), Coordinate()};
        const uint32_t roll = Below(10);
        if (roll == 0) {  // absolute, as for a far vertex
            m_bytes.push_back(OpNewVertex | 0x18);
            for (int32_t v : target) U32(uint32_t(v));
            return;
        }
        // The difference from the gate's vertex, in the width asked (not always the least).
        int32_t base[3] = {0, 0, 0};
        if (m_decoder.Gate() != kNoRef) {
            const MStlVertex& a = m_scratch.Vertex(m_decoder.Point(m_decoder.Gate()).data.vertex);
            base[0] = a.x;
            base[1] = a.y;
            base[2] = a.z;
        }
        const int w = roll < 7 ? 1 : int(1 + Below(3));
        uint8_t byte = uint8_t(OpNewVertex | ((w - 1) << 3));
        uint8_t payload[9];
        for (int i = 0; i < 3; ++i) {
            const int64_t d = int64_t(target[i]) - base[i];
            const uint64_t mag = uint64_t(d < 0 ? -d : d) & ((uint64_t(1) << (8 * w)) - 1);
            if (d < 0) byte |= uint8_t(0x80 >> i);
            for (int k = 0; k < w; ++k) payload[w * i + k] = uint8_t(mag >> (8 * k));
        }
        m_bytes.push_back(byte);
        m_bytes.insert(m_bytes.end(), payload, payload + 3 * w);
    }
    void Damage() {
        switch (Below(3)) {
            case 0:  // a code with bits that only OpNewVertex may have
                m_bytes.push_back(uint8_t(0x08 | (Below(31) << 3) | (Below(2) ? 3 : 5)));
                break;
            case 1:  // cut inside an operation's payload
                m_bytes.push_back(OpSplit);
                m_bytes.push_back(uint8_t(Below(256)));
                break;
            default:  // a code after a seed's nine values are cut short
                m_bytes.push_back(OpSeed);
                U32(uint32_t(Coordinate()));
                break;
        }
    }

    std::mt19937 m_rng;
    Weights m_w;
    bool m_wild;
    MStlBase m_scratch;
    ReferenceDecoder m_decoder;
    std::vector<uint8_t> m_bytes;
};

}  // namespace

// Streams that follow a walk, made with several mixes of operations: long contours that split
// and join often (so that points are found far along the border and the decoder goes over to
// its treaps), short-lived contours, long rounds of skips, frequent damage; a third of them
// wild.
TEST(MStlCodec, DecodesEveryStreamAsTheReferenceWalkDoes) {
    struct Mix {
        const char* name;
        StreamMaker::Weights weights;
        int operations;
    };
    const Mix mixes[] = {
        {"long contours, many splits and unions", {2, 8, 1, 1, 4, 4, 0, 0, 0, 0}, 1500},
        {"splits and unions only", {1, 2, 0, 0, 6, 6, 0, 0, 0, 0}, 600},
        {"short-lived contours", {3, 3, 2, 2, 2, 1, 2, 1, 0, 0}, 400},
        {"rounds of skips", {12, 3, 1, 1, 1, 1, 0, 0, 0, 0}, 800},
        {"damage and early ends", {3, 4, 1, 1, 1, 1, 1, 1, 1, 1}, 200},
    };
    int decoded = 0, failed = 0;
    for (const Mix& mix : mixes) {
        for (uint32_t seed = 1; seed <= 60; ++seed) {
            SCOPED_TRACE(testing::Message() << mix.name << ", seed " << seed);
            StreamMaker maker(seed, mix.weights, seed % 3 == 0);
            const std::vector<uint8_t> bytes = maker.Make(int(1 + seed * mix.operations / 60));
            (ExpectSameDecode(bytes) ? decoded : failed)++;
            if (HasFailure()) return;
        }
    }
    // Both outcomes must be well represented for the comparison to mean anything.
    EXPECT_GT(decoded, 60);
    EXPECT_GT(failed, 60);
}

// The stream families of bench/codec_growth.py, small: one contour grown by n new vertices,
// then n rounds of skip, split at border point 0 and union with border point 2 or with the
// middle of the contour taken over.
std::vector<uint8_t> HostileStream(int n, bool middle) {
    std::vector<uint8_t> out = Cat({{0x01}, Le32({0, 0, 0, 0, 0, 1000, 0, 1000, 0})});
    for (int i = 0; i < n; ++i) out.insert(out.end(), {0x02, 1, 0, 0});
    for (int i = 0; i < n; ++i) {
        const std::vector<uint8_t> round =
            Cat({{0x00, 0x05}, Le32({0}), {0x06}, Le32({middle ? n / 2 + i : 2})});
        out.insert(out.end(), round.begin(), round.end());
    }
    out.push_back(0xFF);
    return out;
}

TEST(MStlCodec, DecodesHostileAndRealStreamsAsTheReferenceWalkDoes) {
    for (bool middle : {false, true}) {
        SCOPED_TRACE(middle ? "union in the middle" : "union at point 2");
        EXPECT_TRUE(ExpectSameDecode(HostileStream(300, middle)));
    }
    MStlBase torus;
    Torus(torus, 23, 17);
    EXPECT_TRUE(ExpectSameDecode(Encode(torus)));
}

TEST(MStlCodec, DecodesEveryCorpusStreamAsTheReferenceWalkDoes) {
    const std::filesystem::path expected = testsupport::CorpusDir() / "expected";
    if (!std::filesystem::is_directory(expected))
        GTEST_SKIP() << "no corpus at " << testsupport::CorpusDir().string();
    int streams = 0;
    for (const auto& entry : std::filesystem::directory_iterator(expected)) {
        if (entry.path().extension() != ".codec") continue;
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_TRUE(ExpectSameDecode(testsupport::ReadFile(entry.path())));
        ++streams;
    }
    EXPECT_GE(streams, 29);
}

// ---- the byte limit ----

namespace {

// A flat strip of `quads` unit squares, each split in two, listed from one end: the walk
// passes its whole border on every lap.
void Ribbon(MStlBase& mesh, int quads) {
    std::vector<P> points;
    for (int i = 0; i <= quads; ++i) {
        points.push_back({i * 100, 0, 0});
        points.push_back({i * 100, 100, 0});
    }
    std::vector<F> facets;
    for (int i = 0; i < quads; ++i) {
        facets.push_back({2 * i, 2 * i + 2, 2 * i + 3});
        facets.push_back({2 * i, 2 * i + 3, 2 * i + 1});
    }
    Build(mesh, points, facets);
}

struct Limited {
    bool ran = false;
    bool reached = false;
    StatusCode code = StatusCode::Ok;
    std::vector<uint8_t> written;  // what the stream holds after the lead-in
    int64_t position = 0;
};

// Encodes with a limit into a stream that already holds a few bytes of a document.
Limited EncodeWithLimit(MStlBase& mesh, uint64_t limit) {
    MMemFile out;
    out.Reset(0);
    const uint8_t leadIn[5] = {9, 8, 7, 6, 5};
    out.WriteBytes(leadIn, sizeof leadIn);
    MStlCodec codec(mesh);
    codec.SetByteLimit(limit);
    codec.AttachStream(&out);
    Limited r;
    r.ran = codec.Run();
    r.reached = codec.LimitReached();
    r.code = codec.LastStatus().code();
    r.written.assign(out.Bytes().begin() + 5, out.Bytes().end());
    r.position = out.Tell() - 5;
    return r;
}

}  // namespace

TEST(MStlCodec, StopsAtTheByteLimitLeavingTheStreamUntouched) {
    MStlBase torus;
    Torus(torus, 12, 8);
    const std::vector<uint8_t> full = Encode(torus);
    struct Case {
        const char* why;
        uint64_t limit;
        bool reached;
    };
    const Case cases[] = {
        {"no limit", 0, false},
        {"limit one byte over", full.size() + 1, false},
        {"limit exactly the stream", full.size(), false},
        {"limit one byte short: the end byte does not fit", full.size() - 1, true},
        {"limit inside the seed", 20, true},
        {"limit of one byte", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Limited r = EncodeWithLimit(torus, c.limit);
        EXPECT_EQ(r.ran, !c.reached);
        EXPECT_EQ(r.reached, c.reached);
        if (c.reached) {
            EXPECT_EQ(r.code, StatusCode::Unsupported);
            EXPECT_TRUE(r.written.empty());
            EXPECT_EQ(r.position, 0);
        } else {
            EXPECT_EQ(r.code, StatusCode::Ok);
            EXPECT_EQ(r.written, full);
            EXPECT_EQ(r.position, int64_t(full.size()));
        }
        EXPECT_EQ(ProgressDepth(), 0);
    }
    // The next run starts afresh.
    MMemFile out;
    out.Reset(0);
    MStlCodec codec(torus);
    codec.AttachStream(&out);
    codec.SetByteLimit(10);
    EXPECT_FALSE(codec.Run());
    EXPECT_TRUE(codec.LimitReached());
    codec.SetByteLimit(0);
    EXPECT_TRUE(codec.Run());
    EXPECT_FALSE(codec.LimitReached());
}

TEST(MStlCodec, LongRibbonsOutgrowTheIndexedFormAndClosedShapesDoNot) {
    MStlBase ribbon;
    Ribbon(ribbon, 400);
    EXPECT_GT(Encode(ribbon).size(), IndexedMeshSize(ribbon));
    const Limited r = EncodeWithLimit(ribbon, IndexedMeshSize(ribbon));
    EXPECT_TRUE(r.reached);
    EXPECT_TRUE(r.written.empty());

    MStlBase torus;
    Torus(torus, 40, 20);
    MStlBase sphere;
    Cube(sphere);
    for (MStlBase* mesh : {&torus, &sphere}) {
        const uint64_t indexed = IndexedMeshSize(*mesh);
        EXPECT_LT(Encode(*mesh).size(), indexed);
        EXPECT_FALSE(EncodeWithLimit(*mesh, indexed).reached);
    }
}

// ---- the work limit, bounded walks and the entry point ----

namespace {

struct Coded {
    std::vector<uint8_t> bytes;
    uint64_t work = 0;
};

Coded EncodeWith(MStlBase& mesh, bool bounded) {
    MMemFile out;
    out.Reset(0);
    MStlCodec codec(mesh);
    codec.SetBoundedWalks(bounded);
    codec.AttachStream(&out);
    EXPECT_TRUE(codec.Run()) << codec.LastStatus().ToString();
    return {{out.Bytes().begin(), out.Bytes().end()}, codec.Work()};
}

// Vertices u_i and w_j, each on 2k facets: every (u_i, w_j) edge has the two facets
// (u_i, w_j, x_ij) and (w_j, u_i, y_ij), so looking across it means going through one of two
// long lists; 2k^2 facets, each pair a piece of its own.
void HighDegreePairs(MStlBase& mesh, int k) {
    std::vector<P> points;
    std::vector<F> facets;
    for (int i = 0; i < k; ++i) points.push_back({100 * i, 0, 0});
    for (int j = 0; j < k; ++j) points.push_back({0, 100 * j, 5000});
    for (int i = 0; i < k; ++i) {
        for (int j = 0; j < k; ++j) {
            const int x = int(points.size());
            points.push_back({100 * i, 100 * j, 10000});
            points.push_back({100 * i, 100 * j, 20000});
            facets.push_back({i, k + j, x});
            facets.push_back({k + j, i, x + 1});
        }
    }
    Build(mesh, points, facets);
}

// Facets on random corners of a few vertices in a small box: edges of three or more facets,
// facets repeated in both orientations, pieces touching at a corner.
void RandomSoup(MStlBase& mesh, uint32_t seed, int vertices, int facets) {
    std::mt19937 rng(seed);
    std::vector<P> points;
    for (int i = 0; i < vertices; ++i)
        points.push_back({int32_t(rng() % 50), int32_t(rng() % 50), int32_t(rng() % 50)});
    std::vector<F> list;
    for (int i = 0; i < facets; ++i)
        list.push_back({int(rng() % vertices), int(rng() % vertices), int(rng() % vertices)});
    Build(mesh, points, list);
}

// A torus with some facets left out, some turned over and the rest in random order.
void DamagedTorus(MStlBase& mesh, uint32_t seed) {
    MStlBase torus;
    Torus(torus, 30, 12);
    std::mt19937 rng(seed);
    std::vector<std::array<MStlVertexRef, 3>> facets;
    torus.ForEachFacet([&](MStlFacetRef, const MStlFacet& f) {
        if (rng() % 7 != 0) facets.push_back({f.v[0], f.v[1], f.v[2]});
    });
    std::shuffle(facets.begin(), facets.end(), rng);
    std::vector<MStlVertexRef> v;
    torus.ForEachVertex([&](MStlVertexRef, const MStlVertex& x) {
        v.push_back(mesh.AddVertex(x.x, x.y, x.z, false));
    });
    for (auto& f : facets) {
        if (rng() % 5 == 0) std::swap(f[1], f[2]);
        mesh.AddFacet(v[f[0]], v[f[1]], v[f[2]], 0);
    }
}

}  // namespace

TEST(MStlCodec, StopsAtTheWorkLimitLeavingTheStreamUntouched) {
    MStlBase torus;
    Torus(torus, 12, 8);
    const Coded full = EncodeWith(torus, false);
    ASSERT_GT(full.work, full.bytes.size() / 8);
    struct Case {
        const char* why;
        uint64_t limit;
        bool reached;
    };
    const Case cases[] = {
        {"no limit", 0, false},
        {"limit exactly the work", full.work, false},
        {"limit one short", full.work - 1, true},
        {"limit of one step", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MMemFile out;
        out.Reset(0);
        const uint8_t leadIn[3] = {7, 7, 7};
        out.WriteBytes(leadIn, sizeof leadIn);
        MStlCodec codec(torus);
        codec.SetWorkLimit(c.limit);
        codec.AttachStream(&out);
        EXPECT_EQ(codec.Run(), !c.reached);
        EXPECT_EQ(codec.LimitReached(), c.reached);
        const std::vector<uint8_t> written(out.Bytes().begin() + 3, out.Bytes().end());
        EXPECT_EQ(written, c.reached ? std::vector<uint8_t>{} : full.bytes);
        EXPECT_EQ(codec.LastStatus().code(), c.reached ? StatusCode::Unsupported : StatusCode::Ok);
        EXPECT_EQ(ProgressDepth(), 0);
    }
}

// Whatever the mesh, a stream of bounded walks holds every facet once with its corners in
// their cyclic order, and the decoder replays it as the reference walk does.
TEST(MStlCodec, BoundedWalksDecodeToTheSameMesh) {
    struct Case {
        std::string name;
        std::function<void(MStlBase&)> build;
    };
    std::vector<Case> cases = {
        {"empty", [](MStlBase&) {}},
        {"one facet",
         [](MStlBase& m) {
             Build(m, {{0, 0, 0}, {5, 0, 0}, {0, 5, 0}}, {{0, 1, 2}});
         }},
        {"tetrahedron", [](MStlBase& m) { Tetrahedron(m); }},
        {"cube", [](MStlBase& m) { Cube(m); }},
        {"torus", [](MStlBase& m) { Torus(m, 23, 17); }},
        {"short ribbon", [](MStlBase& m) { Ribbon(m, 3); }},
        {"long ribbon", [](MStlBase& m) { Ribbon(m, 700); }},
        {"fins on one edge",
         [](MStlBase& m) {
             Build(m, {{0, 0, 0}, {100, 0, 0}, {50, 50, 0}, {50, -50, 0}, {50, 0, 50}},
                   {{0, 1, 2}, {1, 0, 3}, {1, 0, 4}});
         }},
        {"a facet twice and turned over",
         [](MStlBase& m) {
             Build(m, {{0, 0, 0}, {9, 0, 0}, {0, 9, 0}, {9, 9, 0}},
                   {{0, 1, 2}, {0, 1, 2}, {2, 1, 0}, {1, 3, 2}, {1, 3, 2}});
         }},
        {"vertices of many facets on both ends", [](MStlBase& m) { HighDegreePairs(m, 34); }},
        {"many loose pieces", [](MStlBase& m) { HighDegreePairs(m, 5); }},
    };
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        cases.push_back({"soup, seed " + std::to_string(seed),
                         [seed](MStlBase& m) { RandomSoup(m, seed, 8 + seed * 3, 40 * seed); }});
        cases.push_back({"damaged torus, seed " + std::to_string(seed),
                         [seed](MStlBase& m) { DamagedTorus(m, seed); }});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MStlBase mesh;
        c.build(mesh);
        RecordingSink sink;
        ProgressSetSink(0, &sink);
        const std::vector<uint8_t> bytes = EncodeWith(mesh, true).bytes;
        ProgressSetSink(0, nullptr);
        if (mesh.FacetCount() > 0) {
            EXPECT_EQ(sink.last, 100) << "one step for every seed and every facet grown";
        }
        EXPECT_TRUE(ExpectSameDecode(bytes));
        MStlBase back;
        std::string why;
        ASSERT_TRUE(Decode(bytes, back, &why)) << why;
        EXPECT_TRUE(SameMesh(mesh, back, &why)) << why;
        EXPECT_EQ(EncodeWith(mesh, true).bytes, bytes) << "encoding twice must give the same bytes";
    }
}

// Doubling a long strip, or making the lists behind every gate twice as long, doubles the work
// and the stream of bounded walks; the canonical walk's grow far faster.
TEST(MStlCodec, BoundedWalksGrowLinearlyWhereTheCanonicalWalkDoesNot) {
    struct Family {
        const char* name;
        std::function<void(MStlBase&, int)> build;
        int small, large;
    };
    const Family families[] = {
        {"ribbon", [](MStlBase& m, int n) { Ribbon(m, n); }, 600, 1200},
        {"vertices of many facets", [](MStlBase& m, int k) { HighDegreePairs(m, k); }, 40, 80},
    };
    for (const Family& f : families) {
        SCOPED_TRACE(f.name);
        MStlBase small, large;
        f.build(small, f.small);
        f.build(large, f.large);
        const double facets = double(large.FacetCount()) / small.FacetCount();
        const Coded bs = EncodeWith(small, true), bl = EncodeWith(large, true);
        const Coded cs = EncodeWith(small, false), cl = EncodeWith(large, false);
        EXPECT_LT(double(bl.work) / bs.work, 1.1 * facets);
        EXPECT_LT(double(bl.bytes.size()) / bs.bytes.size(), 1.1 * facets);
        EXPECT_GT(double(cl.work) / cs.work, 1.5 * facets);
    }
}

namespace {

struct Written {
    Status status;
    bool fellBack = false;
    std::vector<uint8_t> bytes;  // what the stream holds after the lead-in
    int64_t position = 0;
};

Written WriteCoded(MStlBase& mesh) {
    MMemFile out;
    out.Reset(0);
    const uint8_t leadIn[4] = {1, 2, 3, 4};
    out.WriteBytes(leadIn, sizeof leadIn);
    Written w;
    w.fellBack = true;
    w.status = WriteCodedMesh(mesh, out, &w.fellBack);
    w.bytes.assign(out.Bytes().begin() + 4, out.Bytes().end());
    w.position = out.Tell() - 4;
    return w;
}

}  // namespace

// With threads to build it on, the encoder looks across through a table instead of searching
// the links; every form of encoding must come out as it does on one thread: the same bytes,
// the same work, the same limits reached and the same fallback.
TEST(MStlCodec, LooksAcrossThroughTheTableAsTheSearchDoes) {
    struct Coded {
        std::vector<uint8_t> bytes;
        uint64_t work = 0;
        bool reached = false;
        bool fellBack = false;
        bool operator==(const Coded&) const = default;
    };
    const auto code = [](MStlBase& mesh, int form) {
        Coded c;
        MMemFile out;
        out.Reset(0);
        if (form == 2) {
            EXPECT_TRUE(WriteCodedMesh(mesh, out, &c.fellBack).ok());
        } else {
            MStlCodec codec(mesh);
            codec.SetBoundedWalks(form == 1);
            codec.SetWorkLimit(form == 3 ? CodedWorkLimit(mesh) / 8 : 0);
            codec.AttachStream(&out);
            codec.Run();
            c.work = codec.Work();
            c.reached = codec.LimitReached();
        }
        c.bytes.assign(out.Bytes().begin(), out.Bytes().end());
        return c;
    };
    const std::pair<const char*, std::function<void(MStlBase&)>> meshes[] = {
        {"torus", [](MStlBase& m) { Torus(m, 30, 20); }},
        {"long ribbon", [](MStlBase& m) { Ribbon(m, 700); }},
        {"edge of three facets and a torus with a hole",
         [](MStlBase& m) {
             Torus(m, 12, 9);
             m.DeleteFacet(40);
             const MStlFacet& f = m.Facet(0);
             const int32_t far[3] = {0, 0, 900000};
             const MStlVertexRef v = m.AddVertexAt(far, false);
             m.AddFacet(f.v[1], f.v[0], v, 0);
         }},
    };
    for (const auto& [name, make] : meshes) {
        MStlBase mesh;
        make(mesh);
        for (int form = 0; form < 4; ++form) {
            SCOPED_TRACE(testing::Message() << name << ", form " << form);
            mesh.SetThreads(1);
            const Coded searched = code(mesh, form);
            mesh.SetThreads(3);
            EXPECT_TRUE(code(mesh, form) == searched);
        }
    }
}

TEST(WriteCodedMesh, KeepsTheCanonicalStreamOfOrdinaryMeshes) {
    struct Case {
        const char* name;
        std::function<void(MStlBase&)> build;
    };
    const Case cases[] = {
        {"empty", [](MStlBase&) {}},
        {"tetrahedron", [](MStlBase& m) { Tetrahedron(m); }},
        {"torus", [](MStlBase& m) { Torus(m, 60, 25); }},
        {"short ribbon", [](MStlBase& m) { Ribbon(m, 20); }},
        {"loose pieces, 37 bytes a seed", [](MStlBase& m) { HighDegreePairs(m, 12); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MStlBase mesh;
        c.build(mesh);
        const Written w = WriteCoded(mesh);
        ASSERT_TRUE(w.status.ok()) << w.status.ToString();
        EXPECT_FALSE(w.fellBack);
        EXPECT_EQ(w.bytes, Encode(mesh));
        EXPECT_EQ(w.position, int64_t(w.bytes.size()));
    }
}

// A long strip passes the byte limit, gates between vertices of many facets the work limit
// (their canonical stream is a little shorter than the byte limit): the stream is then the
// bounded walks' alone, and it decodes to the same mesh.
TEST(WriteCodedMesh, FallsBackToBoundedWalksAtEitherLimit) {
    struct Case {
        const char* name;
        std::function<void(MStlBase&)> build;
        bool pastByteLimit;
    };
    const Case cases[] = {
        {"ribbon", [](MStlBase& m) { Ribbon(m, 400); }, true},
        {"vertices of many facets", [](MStlBase& m) { HighDegreePairs(m, 130); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MStlBase mesh;
        c.build(mesh);
        ASSERT_EQ(Encode(mesh).size() > CodedByteLimit(mesh), c.pastByteLimit);
        const Written w = WriteCoded(mesh);
        ASSERT_TRUE(w.status.ok()) << w.status.ToString();
        EXPECT_TRUE(w.fellBack);
        EXPECT_EQ(w.bytes, EncodeWith(mesh, true).bytes);
        EXPECT_EQ(w.position, int64_t(w.bytes.size()));
        MStlBase back;
        std::string why;
        ASSERT_TRUE(Decode(w.bytes, back, &why)) << why;
        EXPECT_TRUE(SameMesh(mesh, back, &why)) << why;
    }
}

TEST(WriteCodedMesh, ReportsAStreamThatTakesTooLittle) {
    for (bool fallBack : {false, true}) {
        SCOPED_TRACE(fallBack ? "bounded walks" : "canonical");
        MStlBase mesh;
        if (fallBack)
            Ribbon(mesh, 400);
        else
            Torus(mesh, 12, 8);
        MMemFile out;
        out.Reset(0);
        out.FailWritesAfter(100);
        bool fellBack = !fallBack;
        EXPECT_EQ(WriteCodedMesh(mesh, out, &fellBack).code(), StatusCode::IoError);
        EXPECT_EQ(fellBack, fallBack);
    }
}

// ---- the indexed form ----

namespace {

// Vertex positions in reference order and facets as vertex indices in list and corner order.
struct Listed {
    std::vector<P> vertices;
    std::vector<std::array<MStlVertexRef, 3>> facets;
    bool operator==(const Listed&) const = default;
};

Listed List(const MStlBase& mesh) {
    Listed l;
    mesh.ForEachVertex([&](MStlVertexRef, const MStlVertex& v) {
        l.vertices.push_back({v.x, v.y, v.z});
    });
    mesh.ForEachFacet([&](MStlFacetRef, const MStlFacet& f) {
        l.facets.push_back({f.v[0], f.v[1], f.v[2]});
    });
    return l;
}

std::vector<uint8_t> WriteIndexed(const MStlBase& mesh) {
    MMemFile out;
    out.Reset(0);
    EXPECT_TRUE(WriteIndexedMesh(mesh, out).ok());
    return {out.Bytes().begin(), out.Bytes().end()};
}

}  // namespace

TEST(WriteIndexedMesh, WritesTheLayoutTheReaderReads) {
    // Extent 300 on X needs two bytes per coordinate, four vertices one byte per index; the
    // box is the vertices' own bounds, so every offset is from (-50, 10, 0).
    MStlBase mesh;
    Build(mesh, {{-50, 10, 0}, {250, 10, 0}, {-50, 20, 7}, {0, 0 + 10, 7}}, {{0, 1, 2}, {2, 1, 3}});
    const std::vector<uint8_t> expected = Cat({
        Le32({-50, 10, 0, 250, 20, 7}),
        Le32({4}),
        {0, 0, 0, 0, 0, 0, 0x2C, 0x01, 0, 0, 0, 0, 0, 0, 10, 0, 7, 0, 50, 0, 0, 0, 7, 0},
        Le32({2}),
        {0, 1, 2, 2, 1, 3},
    });
    EXPECT_EQ(WriteIndexed(mesh), expected);
    EXPECT_EQ(IndexedMeshSize(mesh), expected.size());
}

TEST(WriteIndexedMesh, RoundTripsThroughTheReader) {
    struct Case {
        const char* why;
        std::vector<P> points;
        std::vector<F> facets;
        std::vector<int> deleted;  // facets removed afterwards, leaving holes
    };
    std::vector<P> many;
    std::vector<F> fan;
    for (int i = 0; i < 256; ++i) {
        many.push_back({i * 3, (i * 7) % 11, 0});
        if (i >= 2) fan.push_back({0, i - 1, i});
    }
    std::vector<P> fewer(many.begin(), many.begin() + 255);
    std::vector<F> fewerFan(fan.begin(), fan.begin() + 253);
    const Case cases[] = {
        {"empty", {}, {}, {}},
        {"extent 255, one-byte coordinates", {{0, 0, 0}, {255, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, {}},
        {"extent 256", {{0, 0, 0}, {256, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, {}},
        {"extent 65536", {{0, 0, 0}, {0, 65536, 0}, {1, 0, 0}}, {{0, 1, 2}}, {}},
        {"extent 2^24", {{0, 0, 0}, {0, 0, 1 << 24}, {1, 0, 0}}, {{0, 1, 2}}, {}},
        {"the whole grid",
         {{INT32_MIN, 0, INT32_MAX}, {INT32_MAX, INT32_MIN, 0}, {0, INT32_MAX, INT32_MIN}},
         {{0, 1, 2}, {2, 1, 0}},
         {}},
        {"255 vertices, one-byte indices", fewer, fewerFan, {}},
        {"256 vertices, two-byte indices", many, fan, {}},
        {"holes in the facet storage", many, fan, {0, 7, 100, 253}},
        {"a vertex no facet uses", {{0, 0, 0}, {5, 0, 0}, {9, 9, 9}, {0, 5, 0}}, {{0, 1, 3}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MStlBase mesh;
        Build(mesh, c.points, c.facets);
        for (int f : c.deleted) mesh.DeleteFacet(MStlFacetRef(f));
        const std::vector<uint8_t> bytes = WriteIndexed(mesh);
        EXPECT_EQ(IndexedMeshSize(mesh), bytes.size());
        MMemFile in(bytes);
        MStlBase back;
        ASSERT_TRUE(ReadIndexedMesh(back, in).ok());
        EXPECT_EQ(in.Tell(), int64_t(bytes.size()));
        EXPECT_EQ(List(back), List(mesh));
        // The same walk: the coded form of both is the same (incident order included).
        EXPECT_EQ(Encode(back), Encode(mesh));
    }
}

TEST(WriteIndexedMesh, ReportsAStreamThatTakesTooLittle) {
    MStlBase mesh;
    Torus(mesh, 30, 30);
    for (int64_t room : {int64_t(0), int64_t(27), int64_t(5000)}) {
        MMemFile out;
        out.Reset(0);
        out.FailWritesAfter(room);
        EXPECT_EQ(WriteIndexedMesh(mesh, out).code(), StatusCode::IoError) << room;
    }
}

// ---- counting without decoding ----

TEST(ScanIndexedMesh, CountsFacetsWithTheChecksTheReaderMakesFirst) {
    MStlBase mesh;
    Torus(mesh, 9, 7);
    const std::vector<uint8_t> bytes = WriteIndexed(mesh);
    std::vector<uint8_t> withTail = bytes;
    withTail.insert(withTail.end(), {1, 2, 3});
    const std::vector<uint8_t>& followed = withTail;
    for (const std::vector<uint8_t>* input : {&bytes, &followed}) {
        uint64_t facets = 0, length = 0;
        ASSERT_TRUE(ScanIndexedMesh(*input, &facets, &length).ok());
        EXPECT_EQ(facets, mesh.FacetCount());
        EXPECT_EQ(length, bytes.size());
        MMemFile in(*input);
        facets = length = 0;
        ASSERT_TRUE(ScanIndexedMesh(in, &facets, &length).ok());
        EXPECT_EQ(facets, mesh.FacetCount());
        EXPECT_EQ(length, bytes.size());
        EXPECT_EQ(in.Tell(), int64_t(bytes.size()));
    }
    // Where the reader refuses the counts, the scanner does too, with the same reason; every
    // prefix is refused, as the reader refuses it.
    const std::vector<uint8_t> header = Le32({0, 0, 0, 10, 10, 10});
    std::vector<std::vector<uint8_t>> bad = {
        Cat({header, Le32({0x7FFFFFFF}), {1, 2, 3}}),
        Cat({header, Le32({3}), {0, 0, 0, 1, 0, 0, 0, 1, 0}, Le32({1000000})}),
        {1, 2, 3},
    };
    for (size_t n = 0; n < bytes.size(); n += 1 + n / 8)
        bad.emplace_back(bytes.begin(), bytes.begin() + n);
    for (const std::vector<uint8_t>& b : bad) {
        SCOPED_TRACE(testing::Message() << b.size() << " bytes");
        MMemFile forReader(b);
        MStlBase read;
        const Status reader = ReadIndexedMesh(read, forReader);
        uint64_t facets = 77, length = 77;
        const Status span = ScanIndexedMesh(b, &facets, &length);
        MMemFile forScan(b);
        const Status file = ScanIndexedMesh(forScan, &facets, &length);
        EXPECT_EQ(span.ToString(), reader.ToString());
        EXPECT_EQ(file.ToString(), reader.ToString());
        EXPECT_EQ(forScan.GetError(), kFileErrCorrupt);
        EXPECT_EQ(facets, 77u);
        EXPECT_EQ(length, 77u);
    }
}

TEST(ScanCodedMesh, CountsFacetsAndFindsTheEndByte) {
    MStlBase one;
    Build(one, {{0, 0, 0}, {5, 0, 0}, {0, 5, 0}}, {{0, 1, 2}});
    struct Case {
        const char* why;
        std::vector<uint8_t> bytes;
        uint64_t facets;
        uint64_t length;
    };
    const Case cases[] = {
        {"empty mesh", {0xFF}, 0, 1},
        {"one facet: seed and three skips", Encode(one), 1, 41},
        {"the worked tetrahedron", kTetrahedron, 4, 47},
        {"bytes after the end byte", Cat({kTetrahedron, {0x03, 0x01}}), 4, 47},
        // 0xFF inside a payload is data, not the end.
        {"end byte value inside payloads",
         Cat({{0x01},
              Le32({-1, -1, -1, 0, 0, 0, 1, 1, 1}),
              {0x02, 0xFF, 0xFF, 0xFF, 0x05},
              Le32({-1}),
              {0xFF}}),
         3, 47},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        uint64_t facets = 0, length = 0;
        ASSERT_TRUE(ScanCodedMesh(c.bytes, &facets, &length).ok());
        EXPECT_EQ(facets, c.facets);
        EXPECT_EQ(length, c.length);
        MMemFile in(c.bytes);
        facets = length = 0;
        ASSERT_TRUE(ScanCodedMesh(in, &facets, &length).ok());
        EXPECT_EQ(facets, c.facets);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(in.Tell(), int64_t(c.length));
    }
    MStlBase torus;
    Torus(torus, 9, 7);
    const std::vector<uint8_t> coded = Encode(torus);
    std::vector<std::vector<uint8_t>> bad = {
        {0x0B, 0xFF},
        Cat({{0x01}, Le32({0, 0, 0, 1, 0, 0, 0, 1, 0}), {0x09, 0xFF}}),
    };
    for (size_t n = 0; n < coded.size(); ++n) bad.emplace_back(coded.begin(), coded.begin() + n);
    for (const std::vector<uint8_t>& b : bad) {
        SCOPED_TRACE(testing::Message() << b.size() << " bytes");
        uint64_t facets = 77, length = 77;
        EXPECT_EQ(ScanCodedMesh(b, &facets, &length).code(), StatusCode::Corrupt);
        MMemFile in(b);
        EXPECT_EQ(ScanCodedMesh(in, &facets, &length).code(), StatusCode::Corrupt);
        EXPECT_EQ(in.GetError(), kFileErrCorrupt);
        EXPECT_EQ(facets, 77u);
        EXPECT_EQ(length, 77u);
    }
}

// Under its indexed size as the limit, a corpus file codes exactly as without a limit when its
// coded stream fits, and stops when it does not: the coded stream of a small mesh of many loose
// pieces (soup, back_to_back, multibody_crlf) is longer, 37 bytes for every seed.
TEST(MStlCodec, CodesEveryCorpusFileUnderItsIndexedSizeUnlessLonger) {
    M_SKIP_WITHOUT_CORPUS();
    const std::filesystem::path corpus = testsupport::CorpusDir();
    int files = 0, longer = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (entry.path().extension() != ".stl") continue;
        SCOPED_TRACE(entry.path().filename().string());
        MStlBase mesh;
        if (!ReadStlFile(entry.path().string(), mesh).ok())
            continue;  // refused on import: no part, no stream
        const std::vector<uint8_t> coded = Encode(mesh);
        const uint64_t indexed = IndexedMeshSize(mesh);
        const Limited r = EncodeWithLimit(mesh, indexed);
        EXPECT_EQ(r.reached, coded.size() > indexed);
        if (!r.reached) {
            EXPECT_EQ(r.written, coded);
        }
        ++files;
        longer += r.reached;
    }
    EXPECT_GE(files, 29);
    EXPECT_LE(longer, 3);
}
