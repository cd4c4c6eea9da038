// Viewer object bases and sections: axes, names, the stored forms, and plane sections of
// small meshes whose cuts are known.

#include "docmodel/IVSection.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "docmodel/IVAxisOrient.h"
#include "docmodel/IVAxisTransform.h"
#include "docmodel/IVDependency.h"
#include "docmodel/MDynClass.h"
#include "foundation/MEndian.h"
#include "foundation/MMemFile.h"
#include "mesh/MStlBase.h"

namespace {

using Points = std::vector<std::array<float, 3>>;

// Stands in for the mesh data object: a dependency object that holds a mesh and reports its
// box, which is all a section asks of its input.
class TestMeshObject : public IVDependency {
public:
    MStlBase* Mesh() override { return &mesh; }
    // Narrows the mesh box to floats and puts it in the order the viewer objects use, minimum and
    // maximum axis by axis.
    void GetBoundingBox(float box[6]) override {
        const MStlBox& b = mesh.Box();
        const float v[6] = {float(b.minX), float(b.maxX), float(b.minY),
                            float(b.maxY), float(b.minZ), float(b.maxZ)};
        std::memcpy(box, v, sizeof v);
    }
    MStlBase mesh;
};

using Triangle = std::array<std::array<int32_t, 3>, 3>;

// A closed, consistently oriented box [0, 10]³ (normals outwards), two triangles a face.
const Triangle kBox[12] = {
    {{{0, 0, 0}, {0, 10, 0}, {10, 10, 0}}},    {{{0, 0, 0}, {10, 10, 0}, {10, 0, 0}}},
    {{{0, 0, 10}, {10, 0, 10}, {10, 10, 10}}}, {{{0, 0, 10}, {10, 10, 10}, {0, 10, 10}}},
    {{{0, 0, 0}, {10, 0, 0}, {10, 0, 10}}},    {{{0, 0, 0}, {10, 0, 10}, {0, 0, 10}}},
    {{{0, 10, 0}, {0, 10, 10}, {10, 10, 10}}}, {{{0, 10, 0}, {10, 10, 10}, {10, 10, 0}}},
    {{{0, 0, 0}, {0, 0, 10}, {0, 10, 10}}},    {{{0, 0, 0}, {0, 10, 10}, {0, 10, 0}}},
    {{{10, 0, 0}, {10, 10, 0}, {10, 10, 10}}}, {{{10, 0, 0}, {10, 10, 10}, {10, 0, 10}}},
};

// The unit square split along its diagonal from (0, 0) to (1, 1).
const Triangle kSquare[2] = {
    {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}},
    {{{0, 0, 0}, {1, 1, 0}, {0, 1, 0}}},
};

// Taking the array by reference lets the compiler deduce the number of triangles, so a mesh table
// can grow without a count to keep in step.
template <size_t N>
MDynPtr<TestMeshObject> MeshObject(const Triangle (&triangles)[N]) {
    MDynPtr<TestMeshObject> m = MDynPtr<TestMeshObject>::Make();
    for (const Triangle& t : triangles)
        m->mesh.AddFacetXYZ(t[0][0], t[0][1], t[0][2], t[1][0], t[1][1], t[1][2], t[2][0], t[2][1],
                            t[2][2], 0);
    return m;
}

// The two vectors run in parallel: closed[i] belongs to lines[i].
struct Cut {
    std::vector<Points> lines;
    std::vector<bool> closed;
};

// Cuts the mesh with a temporary section and copies the polylines out, so the result does not
// depend on the section's lifetime. The same mesh can be cut again and again with different
// planes.
Cut CutBy(TestMeshObject& mesh, std::array<float, 3> point, std::array<float, 3> normal) {
    MDynPtr<IVSection> s = MDynPtr<IVSection>::Make();
    s->SetPlane(point.data(), normal.data());
    s->SetSource(&mesh);
    // Asks for the computation explicitly once plane and input are both set; the result is read
    // straight afterwards.
    s->UpdateSection();
    Cut out;
    for (const IVSectionPolyline& line : s->Result()) {
        out.lines.push_back(line.Points());
        out.closed.push_back(line.Closed());
    }
    // The link between input and section is known on both sides. It is cut here because the mesh
    // lives on while the section goes out of scope.
    s->ClearInputs();
    return out;
}

// Compares floats exactly. That is sound for the coordinates expected here, such as 0, 5 and 10,
// which a float represents without rounding.
bool Contains(const Points& points, std::array<float, 3> p) {
    for (const auto& q : points)
        if (q == p) return true;
    return false;
}

std::vector<uint8_t> Written(MDynBase& object) {
    MMemFile out;
    out.Reset(0);
    EXPECT_TRUE(WriteObject(object, out));
    return {out.Bytes().begin(), out.Bytes().end()};
}

// The length is the last field of the 12 byte header, behind six bytes of id and two of version.
// It counts the payload without the header itself.
uint32_t LengthAt(const std::vector<uint8_t>& b, size_t at) { return LoadLE32(&b[at + 8]); }

// A six letter id such as "IVDEPD" fills its field and has no terminating zero, so the scan is
// limited to six bytes. Shorter ids end at their zero padding.
std::string IdAt(const std::vector<uint8_t>& b, size_t at) {
    return std::string(reinterpret_cast<const char*>(&b[at]),
                       strnlen(reinterpret_cast<const char*>(&b[at]), 6));
}

}  // namespace

// At z = 5 the plane crosses the eight side triangles and misses top and bottom. Each crossed edge
// is shared by two triangles, so the eight segments join into one ring with eight distinct points,
// and the first is not repeated at the end.
TEST(IVSection, CutsAClosedBoxThroughTheMiddleIntoOneRingOfEightPoints) {
    MDynPtr<TestMeshObject> box = MeshObject(kBox);
    const Cut cut = CutBy(*box, {0, 0, 5}, {0, 0, 1});
    ASSERT_EQ(cut.lines.size(), 1u);
    EXPECT_TRUE(cut.closed[0]);
    const Points& ring = cut.lines[0];
    ASSERT_EQ(ring.size(), 8u);
    // Four on the upright edges, four on the side faces' diagonals, each once.
    for (auto p : {std::array<float, 3>{0, 0, 5},
                   {10, 0, 5},
                   {10, 10, 5},
                   {0, 10, 5},
                   {5, 0, 5},
                   {10, 5, 5},
                   {5, 10, 5},
                   {0, 5, 5}})
        EXPECT_TRUE(Contains(ring, p)) << p[0] << ", " << p[1];
    // Neighbours in the ring lie on one face: they share an x or a y of 0 or 10.
    for (size_t k = 0; k < ring.size(); ++k) {
        const auto& p = ring[k];
        // The modulus pairs the last point with the first, so the closing segment is checked too.
        const auto& q = ring[(k + 1) % ring.size()];
        // The shared coordinate must be 0 or 10. (0, 0, 5) and (5, 0, 5) share y = 0 and are
        // neighbours on a face, while (5, 0, 5) and (5, 10, 5) share only x = 5 and would mean a
        // jump through the inside.
        const bool sameFace = (p[0] == q[0] && (p[0] == 0 || p[0] == 10)) ||
                              (p[1] == q[1] && (p[1] == 0 || p[1] == 10));
        EXPECT_TRUE(sameFace) << k;
    }
}

TEST(IVSection, CutsAnOpenSurfaceFromBorderToBorder) {
    MDynPtr<TestMeshObject> square = MeshObject(kSquare);
    const Cut cut = CutBy(*square, {0.5f, 0, 0}, {1, 0, 0});
    ASSERT_EQ(cut.lines.size(), 1u);
    EXPECT_FALSE(cut.closed[0]);
    // Checks the order as well as the points: in at the lower border, over the diagonal at (0.5,
    // 0.5), out at the upper border. The diagonal point belongs to both triangles but appears
    // once.
    EXPECT_EQ(cut.lines[0], (Points{{0.5f, 0, 0}, {0.5f, 0.5f, 0}, {0.5f, 1, 0}}));
}

TEST(IVSection, CountsAVertexOnThePlaneAsAbove) {
    MDynPtr<TestMeshObject> box = MeshObject(kBox);
    // With the bottom corners counted as above, all eight corners lie on one side, no edge changes
    // sides and nothing is cut.
    EXPECT_TRUE(CutBy(*box, {0, 0, 0}, {0, 0, 1}).lines.empty()) << "bottom face";
    const Cut top = CutBy(*box, {0, 0, 10}, {0, 0, 1});
    ASSERT_EQ(top.lines.size(), 1u);
    EXPECT_TRUE(top.closed[0]);
    // At z = 10 the top corners count as above and the bottom ones as below, so the four upright
    // edges and the four side diagonals are crossed at their upper ends. Three of these crossings
    // fall on (10, 10, 10) alone, and all eight have to merge into four corners.
    ASSERT_EQ(top.lines[0].size(), 4u) << "each corner once";
    for (auto p : {std::array<float, 3>{0, 0, 10}, {10, 0, 10}, {10, 10, 10}, {0, 10, 10}})
        EXPECT_TRUE(Contains(top.lines[0], p));
    // The two misses have opposite signs: at z = 20 all corners are below the plane, at z = -1 all
    // are above.
    EXPECT_TRUE(CutBy(*box, {0, 0, 20}, {0, 0, 1}).lines.empty()) << "plane misses the box";
    EXPECT_TRUE(CutBy(*box, {0, 0, -1}, {0, 0, 1}).lines.empty()) << "box wholly above";
}

TEST(IVSection, RecomputesAfterATransformAndDropsTheMeshWithoutAnInput) {
    MDynPtr<TestMeshObject> box = MeshObject(kBox);
    MDynPtr<IVSection> s = MDynPtr<IVSection>::Make();
    const float point[3] = {0, 0, 20}, normal[3] = {0, 0, 1};
    s->SetPlane(point, normal);
    s->SetSource(box.Get());
    s->UpdateSection();
    EXPECT_TRUE(s->Result().empty());
    IVTransform down;
    down.translation[2] = -17;
    // Takes the plane point from z = 20 to 20 - 17 = 3, inside the box. The result is read without
    // another UpdateSection, so Move has to bring it up to date itself.
    s->Move(down);
    EXPECT_EQ(s->Point()[2], 3.0f);
    ASSERT_EQ(s->Result().size(), 1u) << "the moved plane cuts the box";
    EXPECT_EQ(s->Result().front().Count(), 8u);
    float bounds[6];
    // The bounds come from the whole mesh. Here they would be 0 to 10 in x for the cut as well, so
    // the value alone does not tell the two apart.
    s->GetBoundingBox(bounds);
    EXPECT_EQ(bounds[1], 10.0f) << "the box of the mesh it cuts";

    // Moved relative to an identity axis, through the section's own axis (scale 2).
    MDynPtr<IVAxisOrient> doubled = MDynPtr<IVAxisOrient>::Make();
    doubled->SetScale(2, 2, 2);
    s->SetAxis(*doubled);
    MDynPtr<IVAxis> plain = MDynPtr<IVAxis>::Make();
    IVTransform right;
    right.translation[0] = 1;
    // The scale acts before the translation: (0, 0, 3) doubles to (0, 0, 6) and moves to (1, 0,
    // 6). The other order would give x = 2. The normal is scaled too and keeps its length of 2.
    s->MoveRelative(right, *plain);
    EXPECT_EQ(s->Point()[0], 1.0f);
    EXPECT_EQ(s->Point()[2], 6.0f);
    EXPECT_EQ(s->Normal()[2], 2.0f) << "normals are not translated";

    MDynPtr<IVSection> copy = MDynPtr<IVSection>::Make();
    copy->CopyFrom(*s);
    EXPECT_EQ(copy->Point()[2], 6.0f);
    EXPECT_EQ(copy->InputCount(), 0u) << "links are not copied";
    // The copy gets an axis object of its own, so changing one section's axis later leaves the
    // other alone.
    EXPECT_NE(copy->Axis(), s->Axis());

    s->ClearInputs();
    // Without an input the update must empty the result and forget the mesh; the inverted bounds
    // below confirm the second part.
    s->UpdateSection();
    EXPECT_TRUE(s->Result().empty());
    s->GetBoundingBox(bounds);
    EXPECT_EQ(std::bit_cast<uint32_t>(bounds[0]), 0x7F7FFFFFu);
    EXPECT_EQ(bounds[1], -bounds[0]);
}

TEST(IVSection, SetSourceLeavesExactlyOneInput) {
    MDynPtr<IVDependency> first = MDynPtr<IVDependency>::Make();
    MDynPtr<IVDependency> second = MDynPtr<IVDependency>::Make();
    MDynPtr<IVSection> s = MDynPtr<IVSection>::Make();
    s->SetSource(first.Get());
    s->SetSource(second.Get());
    EXPECT_EQ(s->InputCount(), 1u);
    EXPECT_EQ(s->GetInput(0), second.Get());
    // Replacing the source has to undo the link at both ends. An old source that still listed the
    // section would go on treating it as a dependent.
    EXPECT_EQ(first->DependentCount(), 0u);
    EXPECT_EQ(second->GetDependent(0), s.Get());
    s->ClearInputs();
}

TEST(IVObject, SetAxisCopiesTheAxisKindAndFieldsWithoutSharingIt) {
    MDynPtr<IVDependency> object = MDynPtr<IVDependency>::Make();
    ASSERT_TRUE(object->Axis());
    // Compares class descriptors by address, which proves the exact class; a cast would also
    // accept a derived axis.
    EXPECT_EQ(&object->Axis()->GetClass(), &IVAxis::StaticClass()) << "a new object's axis";

    MDynPtr<IVAxisOrient> orient = MDynPtr<IVAxisOrient>::Make();
    orient->SetCode("RAB");
    orient->SetScale(0.0001f, 0.0001f, 0.0001f);
    object->SetAxis(*orient);
    // The cast succeeds only if the copy kept the derived class. A copy reduced to the plain base
    // axis would lose code and scale.
    IVAxisOrient* got = MDynCast<IVAxisOrient>(object->Axis());
    ASSERT_TRUE(got);
    EXPECT_NE(got, orient.Get());
    EXPECT_STREQ(got->Code(), "RAB");
    EXPECT_EQ(got->scale[2], 0.0001f);
    // Changes the original after the call, which would show through in the object if the two still
    // had data in common.
    orient->SetCode("LBP");
    EXPECT_STREQ(got->Code(), "RAB") << "the given axis is not shared";

    MDynPtr<IVAxisTransform> moved = MDynPtr<IVAxisTransform>::Make();
    moved->transform.translation[0] = 3;
    object->SetAxis(*moved);
    ASSERT_TRUE(MDynCast<IVAxisTransform>(object->Axis()));
    IVTransform t;
    // Starts from a default transform, so the translation of 3 can only come from the object's
    // axis.
    object->ApplyAxis(t);
    EXPECT_EQ(t.translation[0], 3.0f);

    MDynPtr<IVDependency> copy = MDynPtr<IVDependency>::Make();
    // Copying from another object follows the same rules as SetAxis: same class of axis, separate
    // instance.
    copy->CopyAxis(*object);
    EXPECT_NE(copy->Axis(), object->Axis());
    ASSERT_TRUE(MDynCast<IVAxisTransform>(copy->Axis()));
}

TEST(IVObject, HasAnEmptyBoxUnlessItsClassKnowsBetter) {
    MDynPtr<IVDependency> object = MDynPtr<IVDependency>::Make();
    float box[6], flat[4];
    object->GetBoundingBox(box);
    object->GetBoundingBox2D(flat);
    // Steps through the pairs of minimum and maximum. They are compared as bits, the largest
    // finite float first and its negative second, so the empty box is inverted on each axis.
    for (int k = 0; k < 6; k += 2) {
        EXPECT_EQ(std::bit_cast<uint32_t>(box[k]), 0x7F7FFFFFu);
        EXPECT_EQ(std::bit_cast<uint32_t>(box[k + 1]), 0xFF7FFFFFu);
    }
    EXPECT_EQ(std::bit_cast<uint32_t>(flat[0]), 0x7F7FFFFFu);
    EXPECT_EQ(std::bit_cast<uint32_t>(flat[3]), 0xFF7FFFFFu);
    EXPECT_FALSE(object->CreateParameters()) << "a plain object has no parameters";
    EXPECT_EQ(object->Kind(), 0);
    // A section reports 2 where a plain object reports 0, which keeps the two apart when a scene
    // sums up its kinds.
    EXPECT_EQ(MDynPtr<IVSection>::Make()->Kind(), 2);
}

TEST(IVDependency, StoresItsNameAsLengthAndBytes) {
    for (const char* name : {"", "abcd"}) {
        SCOPED_TRACE(name);
        MDynPtr<IVDependency> object = MDynPtr<IVDependency>::Make();
        object->SetName(name);
        const std::vector<uint8_t> bytes = Written(*object);
        // The last chunk is the object's own DATA: u16 length, then the bytes.
        const size_t n = std::strlen(name);
        // Counts back from the end, so the test does not depend on the chunks in front. For "abcd"
        // the payload is 2 + 4 bytes and the chunk starts 18 bytes before the end; for the empty
        // name it is 14.
        const size_t data = bytes.size() - 12 - (2 + n);
        ASSERT_EQ(IdAt(bytes, data), "DATA");
        EXPECT_EQ(LengthAt(bytes, data), 2 + n);
        // Looks at the low byte of the length, which is enough for names this short.
        EXPECT_EQ(bytes[data + 12], n);
        EXPECT_EQ(std::memcmp(&bytes[data + 14], name, n), 0);

        MUIDTable scope;
        MUIDTable::Scope reading(scope);
        MMemFile in(bytes);
        MDynPtr<MDynBase> h;
        ASSERT_EQ(ReadObject(&h, in), kReadObjectOk);
        EXPECT_EQ(MDynCast<IVDependency>(h.Get())->Name(), std::string_view(name));
    }
}

TEST(IVDependency, NestedPartHasTheLayoutOfAMeshObjectsBasePart) {
    // A named object with no inputs and one dependent, written as the base part of a more
    // derived object (so without an identity chunk of its own).
    MDynPtr<IVSection> object = MDynPtr<IVSection>::Make();
    object->SetName("part");
    MDynPtr<IVDependency> dependent = MDynPtr<IVDependency>::Make();
    dependent->AddInput(object.Get());
    MMemFile out;
    out.Reset(0);
    // The qualified name bypasses virtual dispatch, so only the IVDependency part is written and
    // not the full section with its point and normal.
    ASSERT_TRUE(object->IVDependency::WriteChunk(out));
    const std::vector<uint8_t> b(out.Bytes().begin(), out.Bytes().end());
    struct Expect {
        size_t at;
        const char* id;
        uint32_t length;
    };
    // Offsets and lengths have to fit together. IVOBJM holds IVOBJ (12 + 13) and an empty DATA
    // (12), which makes 37 and ends at 24 + 37 = 61, where MDEPD begins. The outermost length is
    // 135 - 12 = 123.
    const Expect kLayout[] = {
        {0, "IVDEPD", 123}, {12, "IVOBJM", 37}, {24, "IVOBJ", 13}, {36, "DATA", 1},
        {49, "DATA", 0},    {61, "MDEPD", 44},  {73, "DATA", 32},  {117, "DATA", 6},
    };
    ASSERT_EQ(b.size(), 135u);
    for (const Expect& e : kLayout) {
        SCOPED_TRACE(e.at);
        EXPECT_EQ(IdAt(b, e.at), e.id);
        EXPECT_EQ(LengthAt(b, e.at), e.length);
    }
    // The name sits behind the last header, at 117 + 12 = 129: a length of 4 in two bytes, then
    // the letters without a terminating zero.
    EXPECT_EQ(std::memcmp(&b[129], "\4\0part", 6), 0);
    dependent->ClearInputs();
}

TEST(IVDependency, RefusesTheLegacyInlineForm) {
    // Major 1: the name would follow the header, but only major 2 is this class's.
    const std::vector<uint8_t> legacy = {'I', 'V', 'D', 'E', 'P', 'D', 1, 0, 3, 0, 0, 0, 1, 0, 'x'};
    MMemFile in(legacy);
    MDynPtr<MDynBase> h;
    EXPECT_EQ(ReadObject(&h, in), kReadObjectFailed);
    // After the refusal the next read reports the end, so the refused object's payload is not
    // taken for another object.
    EXPECT_EQ(ReadObject(&h, in), kReadObjectEnd);
}

TEST(IVSection, StoresPointAndNormalAtVersion1AndReadsTheLegacyForm) {
    MDynPtr<TestMeshObject> box = MeshObject(kBox);
    MDynPtr<IVSection> s = MDynPtr<IVSection>::Make();
    const float point[3] = {1, 2, 3}, normal[3] = {0, 0.5f, -1};
    s->SetPlane(point, normal);
    s->SetName("cut");
    MDynPtr<IVDependency> source = MDynPtr<IVDependency>::Make();
    s->SetSource(source.Get());
    const std::vector<uint8_t> bytes = Written(*s);
    // Unlinks only after writing, so the stored form still contains the input that is expected
    // back below.
    s->ClearInputs();
    // IVSEC 2.1 { MUID, IVDEPD, DATA 1.0 of 24 bytes }.
    ASSERT_EQ(IdAt(bytes, 0), "IVSEC");
    EXPECT_EQ(bytes[6], 2);
    EXPECT_EQ(IdAt(bytes, 12), "MUID");
    EXPECT_EQ(IdAt(bytes, 32), "IVDEPD");
    // The section's own chunk comes last: a 12 byte header and six floats of 4 bytes, 36 in all.
    const size_t data = bytes.size() - 36;
    ASSERT_EQ(IdAt(bytes, data), "DATA");
    EXPECT_EQ(bytes[data + 6], 1);
    EXPECT_EQ(bytes[data + 7], 0);
    EXPECT_EQ(LengthAt(bytes, data), 24u);

    {
        MUIDTable scope;
        MUIDTable::Scope reading(scope);
        MMemFile in(bytes);
        MDynPtr<MDynBase> h;
        ASSERT_EQ(ReadObject(&h, in), kReadObjectOk);
        IVSection* back = MDynCast<IVSection>(h.Get());
        ASSERT_TRUE(back);
        EXPECT_EQ(std::memcmp(back->Point(), point, 12), 0);
        EXPECT_EQ(std::memcmp(back->Normal(), normal, 12), 0);
        EXPECT_EQ(back->Name(), std::string_view("cut"));
        // The link count comes from the stored section alone, because the source itself was not
        // written to this stream.
        ASSERT_EQ(back->InputCount(), 1u);
        EXPECT_TRUE(MDynCast<IVDependency>(back->GetInput(0)));
        // Takes the restored links apart before the handle and the table go out of scope.
        back->DropLinks();
    }

    // The legacy form: major 1, the six floats right after the header.
    std::vector<uint8_t> legacy = {'I', 'V', 'S', 'E', 'C', 0, 1, 0, 24, 0, 0, 0};
    // Reuses the last 24 bytes of the current form, point and then normal. Both forms hold the
    // same six floats and differ only in what surrounds them.
    legacy.insert(legacy.end(), bytes.end() - 24, bytes.end());
    MMemFile in(legacy);
    MDynPtr<MDynBase> h;
    ASSERT_EQ(ReadObject(&h, in), kReadObjectOk);
    EXPECT_EQ(std::memcmp(MDynCast<IVSection>(h.Get())->Normal(), normal, 12), 0);
}

TEST(IVSection, EveryTruncatedChunkEndsTheSequence) {
    MDynPtr<IVSection> s = MDynPtr<IVSection>::Make();
    s->SetName("cut");
    MDynPtr<IVDependency> source = MDynPtr<IVDependency>::Make();
    s->SetSource(source.Get());
    MDynPtr<IVDependency> watcher = MDynPtr<IVDependency>::Make();
    // Gives the section a dependent besides its input, so the prefixes also cut through stored
    // links in both directions.
    watcher->AddInput(s.Get());
    const std::vector<uint8_t> bytes = Written(*s);
    watcher->ClearInputs();
    s->ClearInputs();
    for (size_t n = 0; n < bytes.size(); ++n) {
        MUIDTable scope;
        MUIDTable::Scope reading(scope);
        MMemFile in(std::span<const uint8_t>(bytes.data(), n));
        // Holds on to the objects until reading is over, so links between them do not lose their
        // target while later objects are still being read.
        std::vector<MDynPtr<MDynBase>> kept;
        int code = 0;
        for (int guard = 0; guard < 8 && code != kReadObjectEnd; ++guard) {
            MDynPtr<MDynBase> h;
            code = ReadObject(&h, in);
            // A read that fails or reaches the end may leave the handle empty.
            if (h) kept.push_back(h);
        }
        EXPECT_EQ(code, kReadObjectEnd) << n;
        // Objects linked to each other are separated before the handles are released. The cast
        // gives null for objects without dependency links, and those are skipped.
        for (auto& k : kept)
            if (auto* d = MDynCast<MDependency>(k.Get())) d->DropLinks();
    }
}
