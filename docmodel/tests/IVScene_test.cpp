// View points and scenes: operations, stored forms, standard views and references between
// the objects of one stream.

#include "docmodel/IVScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "DocTestUtil.h"
#include "docmodel/IVAxisOrient.h"
#include "docmodel/IVDependency.h"
#include "docmodel/IVPar.h"
#include "docmodel/IVSceneDependency.h"
#include "docmodel/IVSection.h"
#include "docmodel/IVViewPoint.h"
#include "docmodel/MDynClass.h"
#include "docmodel/MDynClassImpl.h"
#include "docmodel/MDynPtr.h"
#include "foundation/MChunkHeader.h"
#include "foundation/MMemFile.h"

using doctest::DropAll;
using doctest::ReadAll;

namespace {

// Uses EXPECT_TRUE because ASSERT macros return without a value and so compile only in void
// functions. A failed write is reported and the test goes on with whatever bytes were produced.
// The result is a copy that outlives the local memory file.
std::vector<uint8_t> Written(MDynBase& object) {
    MMemFile out;
    out.Reset(0);
    EXPECT_TRUE(WriteObject(object, out));
    return {out.Bytes().begin(), out.Bytes().end()};
}

// Every proper prefix must end the object sequence without a crash (the sanitizer build sees
// overreads: each prefix is a fresh buffer).
void ExpectEveryPrefixEnds(const std::vector<uint8_t>& bytes) {
    // Starts at 0, so the empty buffer is tested as well, and stops one byte short of the complete
    // sequence.
    for (size_t n = 0; n < bytes.size(); ++n) {
        MMemFile in(std::span<const uint8_t>(bytes.data(), n));
        MDynPtr<MDynBase> h;
        int code = 0;
        // A cut object may report a failure before the reader reports the end, so reading goes on
        // past other codes. The guard of eight reads turns a reader that never reaches the end
        // into a failed expectation instead of a hang.
        for (int guard = 0; guard < 8 && code != kReadObjectEnd; ++guard) code = ReadObject(&h, in);
        EXPECT_EQ(code, kReadObjectEnd) << "prefix " << n;
    }
}

// A viewer object with a fixed box whose class is registered without a tag, so a scene
// leaves it out of what it stores.
class UntaggedObject : public MDynClassImpl<UntaggedObject, IVDependency> {
public:
    static constexpr MDynDescriptor kClass{.name = "TestUntaggedObject"};
    // The box holds a minimum and a maximum for each axis in turn: x 0 to 1, y 0 to 2, z 0 to 3.
    // The tests below change single maxima by index: 1 for x, 3 for y, 5 for z.
    void GetBoundingBox(float b[6]) override { std::memcpy(b, box, sizeof box); }
    // The first four floats are the x and y ranges, so the flat box is simply the front part of
    // the full one.
    void GetBoundingBox2D(float b[4]) override { std::memcpy(b, box, 4 * sizeof(float)); }
    float box[6] = {0, 1, 0, 2, 0, 3};
};
// The constructor of the global object runs during static initialisation, before main starts a
// test, so the class is already registered when a scene first meets an object of it.
struct Register {
    Register() { UntaggedObject::Register(MDynRegistry::Global()); }
} g_register;

// The name is what lets Names() tell the entries apart once the scene has reordered them.
MDynPtr<IVObject> NewSection(const char* name) {
    MDynPtr<IVSection> s = MDynPtr<IVSection>::Make();
    s->SetName(name);
    return s;
}

MDynPtr<MDynBase> Parameters(IVObject& object) { return object.CreateParameters(); }

// Lists the names in the scene's own order, which is the order of the layer keys and not that of
// the AddObject calls. The cast result is used unchecked, so each entry must be an IVDependency.
std::vector<std::string> Names(IVScene& scene) {
    std::vector<std::string> out;
    for (size_t i = 0; i < scene.GetCount(); ++i)
        out.emplace_back(MDynCast<IVDependency>(scene.GetObject(i))->Name().View());
    return out;
}

// A scene of sections "a".."c" with layer keys 1, 0, -56 (the last disabled), written first,
// followed by the sections and their parameter objects.
std::vector<uint8_t> SceneDocument() {
    MDynPtr<IVScene> scene = MDynPtr<IVScene>::Make();
    scene->SetName("Parts");
    scene->SetOptionValue(7);
    std::vector<MDynPtr<IVObject>> objects = {NewSection("a"), NewSection("b"), NewSection("c")};
    // Keys belong to the sections by position: "a" gets 1, "b" gets 0, "c" gets -56. Sorted by key
    // the scene holds c, b, a, the reverse of the order in which they were added.
    const int8_t keys[] = {1, 0, -56};
    for (size_t i = 0; i < objects.size(); ++i)
        scene->AddObject(objects[i], Parameters(*objects[i]), keys[i]);
    scene->SetEnabled(0, false);  // "c", the first by its key
    MMemFile out;
    out.Reset(0);
    EXPECT_TRUE(WriteObject(*scene, out));
    // Walks the scene and not the local vector, so the stream order is scene, c, its parameters,
    // b, its parameters, a, its parameters: seven objects. Tests that read this document compute
    // their indices from that order.
    for (size_t i = 0; i < scene->GetCount(); ++i) {
        EXPECT_TRUE(WriteObject(*scene->GetObject(i), out));
        EXPECT_TRUE(WriteObject(*scene->GetParameterHandle(i), out));
    }
    return {out.Bytes().begin(), out.Bytes().end()};
}

// Returns the offset of the first match at or after the start offset, or npos if there is none.
// Callers must check for npos before indexing with the result; the start offset must not lie
// beyond the end of the bytes.
size_t Find(const std::vector<uint8_t>& bytes, std::string_view what, size_t from = 0) {
    const auto it =
        std::search(bytes.begin() + ptrdiff_t(from), bytes.end(), what.begin(), what.end());
    return it == bytes.end() ? std::string_view::npos : size_t(it - bytes.begin());
}

}  // namespace

// The 52 bytes are three angles, three pivot and three position coordinates and four window
// values, 13 floats of 4 bytes. With the object header and the DATA header of 12 bytes each the
// whole form takes 76 bytes.
TEST(IVViewPoint, StoresAnglesPivotPositionAndWindowIn52Bytes) {
    MDynPtr<IVViewPoint> vp = MDynPtr<IVViewPoint>::Make();
    const float pivot[3] = {1, 2, 3}, position[3] = {-4, 5, 0.25f};
    vp->SetPivotAndPosition(pivot, position);
    vp->SetAngles(10, -20, 30);
    vp->SetWindow(-1, -2, 640, 480);
    const std::vector<uint8_t> bytes = Written(*vp);
    // "IVVPNT" 2.1 holding only its DATA 2.0 chunk of 13 floats.
    ASSERT_EQ(bytes.size(), 12u + 12u + 52u);
    // A header is a six byte id, major, minor and a little-endian 32 bit length. The escapes are
    // octal: \100 is 64, the nested DATA header of 12 plus its 52 bytes, and \64 in the next check
    // is 52.
    EXPECT_EQ(std::memcmp(bytes.data(), "IVVPNT\2\1\100\0\0\0", 12), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 12, "DATA\0\0\2\0\64\0\0\0", 12), 0);
    float first;
    // Offset 24 lies just behind the two headers, so this is the first stored float, the first
    // angle. Copying it out avoids reading a float through a byte pointer.
    std::memcpy(&first, bytes.data() + 24, 4);
    EXPECT_EQ(first, 10.0f);

    MMemFile in(bytes);
    MDynPtr<MDynBase> h;
    ASSERT_EQ(ReadObject(&h, in), kReadObjectOk);
    IVViewPoint* back = MDynCast<IVViewPoint>(h.Get());
    ASSERT_TRUE(back);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(back->GetAngles()[k], vp->GetAngles()[k]);
        EXPECT_EQ(back->Pivot()[k], pivot[k]);
        EXPECT_EQ(back->Position()[k], position[k]);
        // The transform is not among the 13 stored floats, so reading has to rebuild it from
        // angles, pivot and position. Exact equality shows that the rebuilt translation matches
        // the one computed by the setters.
        EXPECT_EQ(back->ViewTransform().translation[k], vp->ViewTransform().translation[k]);
    }
    EXPECT_EQ(std::memcmp(back->Window(), vp->Window(), 16), 0);
    ExpectEveryPrefixEnds(bytes);
}

TEST(IVViewPoint, MapsThePivotOntoThePositionWhateverTheAngles) {
    MDynPtr<IVViewPoint> vp = MDynPtr<IVViewPoint>::Make();
    const float pivot[3] = {3, -1, 2}, position[3] = {100, 50, 0};
    // Angles are set both before and after the pivot. The last SetAngles changes the rotation, so
    // the translation must be worked out again for the pivot (3, -1, 2) still to land on (100, 50,
    // 0).
    vp->SetAngles(25, 35, -45);
    vp->SetPivotAndPosition(pivot, position);
    vp->SetAngles(-60, 15, 80);
    float q[3];
    vp->ViewTransform().Apply(pivot, q);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(q[k], position[k], 1e-4);
}

TEST(IVViewPoint, RecomputesAnglesOnlyAfterTheTransformWasSetDirectly) {
    MDynPtr<IVViewPoint> vp = MDynPtr<IVViewPoint>::Make();
    vp->SetAngles(0, 0, 90);
    EXPECT_EQ(vp->GetAngles()[2], 90.0f) << "stored angles are returned as given";
    // From here the angles given earlier no longer describe the transform. They have to be derived
    // from the rotation, hence the tolerance below where the stored 90 was compared exactly.
    vp->SetViewTransform(IVTransform::Rotation(30, 40, 50));
    EXPECT_NEAR(vp->GetAngles()[0], 30, 1e-3);
    EXPECT_NEAR(vp->GetAngles()[1], 40, 1e-3);
    EXPECT_NEAR(vp->GetAngles()[2], 50, 1e-3);
}

TEST(IVScene, GivesTheStandardViewsOnTheReferenceCode) {
    struct Case {
        int view;
        float angles[3];
    };
    const Case kCases[] = {
        {1, {0, -90, 0}}, {3, {-270, 0, 0}}, {5, {0, 0, 0}}, {6, {-180, 0, -180}}, {8, {20, 20, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.view);
        MDynPtr<IVScene> scene = MDynPtr<IVScene>::Make();
        // Starts from angles that match none of the cases. View 5 expects all zeros and could
        // otherwise pass without SetStandardView having done anything.
        scene->SetAngles(1, 2, 3);
        scene->SetStandardView(c.view);
        // The angles are compared as numbers, not as rotations: -270 is expected for view 3, and
        // the equivalent 90 would fail.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(scene->GetAngles()[k], c.angles[k], 1e-4) << k;
    }
    MDynPtr<IVScene> scene = MDynPtr<IVScene>::Make();
    scene->SetAngles(1, 2, 3);
    // 15 and 0 are the nearest values on either side of the valid range.
    scene->SetStandardView(15);
    scene->SetStandardView(0);
    EXPECT_EQ(scene->GetAngles()[2], 3.0f) << "views outside 1..14 change nothing";
}

TEST(IVScene, KeepsEntriesSortedBySignedLayerKeyAndCountsKinds) {
    MDynPtr<IVScene> scene = MDynPtr<IVScene>::Make();
    // 200 does not fit a signed byte and becomes 200 - 256 = -56. It therefore sorts in front of
    // 0, where an unsigned comparison would put it last.
    const int8_t keys[] = {1, 0, 1, 0, static_cast<int8_t>(200)};
    const char* names[] = {"1a", "0a", "1b", "0b", "-56"};
    for (int i = 0; i < 5; ++i) scene->AddObject(NewSection(names[i]), {}, keys[i]);
    // Entries with equal keys keep the order in which they were added: "0a" before "0b" and "1a"
    // before "1b".
    EXPECT_EQ(Names(*scene), (std::vector<std::string>{"-56", "0a", "0b", "1a", "1b"}));
    EXPECT_EQ(scene->KindCount(1), 5u);
    EXPECT_EQ(scene->KindSummary(), 2);
    scene->AddObject(MDynPtr<IVDependency>::Make(), {}, 0);
    EXPECT_EQ(scene->KindSummary(), 2) << "kind 0 sets no bit";
    // Six removals at index 0 take out the five sections and the plain object. The further call
    // with index 3 then hits an empty scene and must leave the counts at zero.
    for (int i = 0; i < 6; ++i) scene->RemoveObject(0);
    scene->RemoveObject(3);
    EXPECT_EQ(scene->GetCount(), 0u);
    EXPECT_EQ(scene->KindCount(1), 0u);
    EXPECT_EQ(scene->KindSummary(), 0);
    // An index without an entry is answered with false or null, so these queries need no bounds
    // check by the caller.
    EXPECT_FALSE(scene->IsEnabled(0));
    EXPECT_EQ(scene->GetObject(0), nullptr);
}

TEST(IVScene, ExtentsCoverOnlyShownEntriesThroughTheirPlacements) {
    MDynPtr<IVScene> scene = MDynPtr<IVScene>::Make();
    float box[6], extent[4];
    scene->GetBoundingBox(box);
    // The bits are those of the largest finite float. An empty box has this as its minimum and the
    // negated value as its maximum, so the first real box merged into it replaces both.
    EXPECT_EQ(std::bit_cast<uint32_t>(box[0]), 0x7F7FFFFFu);
    EXPECT_EQ(box[5], -box[4]);

    MDynPtr<UntaggedObject> scaled = MDynPtr<UntaggedObject>::Make();
    MDynPtr<IVAxisOrient> axis = MDynPtr<IVAxisOrient>::Make();
    axis->SetScale(2, 2, 2);
    // The object's own axis doubles it: its box 0..1, 0..2, 0..3 is seen by the scene as 0..2,
    // 0..4, 0..6.
    scaled->SetAxis(*axis);
    MDynPtr<MDynBase> shownPar = CreateObject("IVParSection");
    ASSERT_TRUE(MDynCast<IVPar>(shownPar.Get()));
    scene->AddObject(scaled, shownPar, 0);

    MDynPtr<UntaggedObject> hidden = MDynPtr<UntaggedObject>::Make();
    // Each entry that must not count is enlarged to 100 on a different axis: the hidden one in x,
    // the disabled one in y, the invisible one in z. The coordinate that goes wrong in a failure
    // names the entry that was let in.
    hidden->box[1] = 100;
    MDynPtr<MDynBase> hiddenPar = CreateObject("IVParSection");
    MDynCast<IVPar>(hiddenPar.Get())->visibleFlag = 0;
    scene->AddObject(hidden, hiddenPar, 0);
    MDynPtr<UntaggedObject> disabled = MDynPtr<UntaggedObject>::Make();
    disabled->box[3] = 100;
    // AddObject returns the index at which the entry was sorted in, which is what SetEnabled
    // needs. A position assumed from the number of calls would be wrong as soon as keys differ.
    scene->SetEnabled(scene->AddObject(disabled, CreateObject("IVParSection"), 0), false);
    MDynPtr<UntaggedObject> invisible = MDynPtr<UntaggedObject>::Make();
    invisible->box[5] = 100;
    invisible->SetVisible(false);
    scene->AddObject(invisible, CreateObject("IVParSection"), 0);
    scene->AddObject(MDynPtr<IVDependency>::Make(), CreateObject("IVParSection"), 0);  // empty box

    scene->GetBoundingBox(box);
    EXPECT_EQ(std::vector<float>(box, box + 6), (std::vector<float>{0, 2, 0, 4, 0, 6}));
    scene->GetExtent(extent);
    EXPECT_EQ(std::vector<float>(extent, extent + 4), (std::vector<float>{0, 1, 0, 2}))
        << "extents are the objects' own";

    // The scene's own axis is undone: a scene scaled by 2 sees the object at its own size.
    scene->SetScale(2, 2, 2);
    // Refreshes the placements after the scene's scale has changed. The object's scale of 2 and
    // the undone scene scale of 2 cancel, so z reaches 3 again and not 6.
    scene->UpdateAllPlacements();
    scene->GetBoundingBox(box);
    EXPECT_EQ(box[5], 3.0f);
}

TEST(IVScene, StoresOnlyTaggedEntriesWithTheirReferences) {
    MDynPtr<IVScene> scene = MDynPtr<IVScene>::Make();
    MDynPtr<IVObject> a = NewSection("a"), b = NewSection("b");
    scene->AddObject(a, Parameters(*a), 0);
    // Sits between the two sections in key order, so leaving it out must close the gap: the second
    // stored entry has to be "b" with key 3.
    scene->AddObject(MDynPtr<UntaggedObject>::Make(), {}, 0);
    scene->AddObject(b, {}, 3);
    const std::vector<uint8_t> bytes = Written(*scene);
    // IVSCN { IVVPNT { DATA 52 }, DATA 2.2 }.
    ASSERT_EQ(std::memcmp(bytes.data(), "IVSCN\0\2\1", 8), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 12, "IVVPNT", 6), 0);
    // 12 bytes of scene header, then the complete view point of 12 + 12 + 52 = 76 bytes.
    const size_t data = 12 + 76;
    ASSERT_EQ(std::memcmp(bytes.data() + data, "DATA\0\0\2\2", 8), 0);
    const uint8_t* p = bytes.data() + data + 12;
    EXPECT_EQ(p[0], 2) << "N counts tagged objects only";
    // Entry 1: "SC", reference (tag IVSEC), has parameters, "SC", reference (PSEC), key, flag.
    EXPECT_EQ(std::memcmp(p + 4, "SCIVSEC\0", 8), 0);
    // "SC" and a reference take 16 bytes together: the two letters, a six byte tag and eight more
    // bytes. Entry 1 starts at 4, so its parameter flag is at 20 and its second reference at 21.
    EXPECT_EQ(p[4 + 16], 1);
    EXPECT_EQ(std::memcmp(p + 21, "SCPSEC\0\0", 8), 0);
    EXPECT_EQ(p[37], 0);
    EXPECT_EQ(p[38], 1);
    // Entry 2 without parameters: 16 + 1 + 2 bytes.
    EXPECT_EQ(std::memcmp(p + 39, "SCIVSEC\0", 8), 0);
    EXPECT_EQ(p[55], 0);
    EXPECT_EQ(p[56], 3);
    EXPECT_EQ(p[57], 1);
    EXPECT_EQ(std::memcmp(p + 58, "\7\0Scene 1\1\0\0\0", 13), 0);
    // The payload adds up to 71: count 4, entry with parameters 16 + 1 + 16 + 2 = 35, entry
    // without 19, and 13 for the name length, "Scene 1" and the option value.
    EXPECT_EQ(bytes.size(), data + 12 + 71);
}

TEST(IVScene, EntriesResolveToTheObjectsStoredAfterIt) {
    const std::vector<uint8_t> doc = SceneDocument();
    // Declared before the scope that uses it, so on leaving the test the scope ends while the
    // table still exists.
    MUIDTable table;
    MUIDTable::Scope reading(table);
    std::vector<int> codes;
    std::vector<MDynPtr<MDynBase>> objects = ReadAll(doc, &codes);
    // Seven objects read well, the scene and three pairs of section and parameters, followed by
    // the end code -3.
    EXPECT_EQ(codes, (std::vector<int>{1, 1, 1, 1, 1, 1, 1, -3}));
    IVScene* scene = MDynCast<IVScene>(objects[0].Get());
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->Name(), std::string_view("Parts"));
    EXPECT_EQ(scene->OptionValue(), 7u);
    ASSERT_EQ(Names(*scene), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(scene->GetLayer(0), -56);
    EXPECT_FALSE(scene->IsEnabled(0));
    EXPECT_TRUE(scene->IsEnabled(1));
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The scene is object 0 and entry i owns the next pair. For i = 2 the section is object 5
        // and its parameters are object 6.
        EXPECT_EQ(scene->GetObject(i), MDynCast<IVObject>(objects[1 + 2 * i].Get()))
            << "the very object read later, not a copy";
        EXPECT_EQ(static_cast<MDynBase*>(scene->GetParameters(i)), objects[2 + 2 * i].Get());
    }
    DropAll(objects);
}

TEST(IVScene, DropsAnEntryWhoseObjectClassIsUnknown) {
    std::vector<uint8_t> doc = SceneDocument();
    // The first entry's reference names a class nobody registered.
    const size_t at = Find(doc, "SCIVSEC");
    ASSERT_NE(at, std::string_view::npos);
    // Skips the two letters "SC" and fills the whole six byte tag, so the length of the document
    // and the rest of the reference stay as they were.
    std::memcpy(&doc[at + 2], "NOSUCH", 6);
    MUIDTable table;
    MUIDTable::Scope reading(table);
    std::vector<int> codes;
    std::vector<MDynPtr<MDynBase>> objects = ReadAll(doc, &codes);
    IVScene* scene = MDynCast<IVScene>(objects.at(0).Get());
    ASSERT_TRUE(scene);
    // The dropped "c" was also the only disabled entry. Its flag applied by position would switch
    // off "b", which the checks below would notice.
    EXPECT_EQ(Names(*scene), (std::vector<std::string>{"b", "a"}));
    // The flags of the kept entries land on them, not on the dropped one's place.
    EXPECT_TRUE(scene->IsEnabled(0));
    EXPECT_TRUE(scene->IsEnabled(1));
    DropAll(objects);
}

TEST(IVScene, ReadsAnOlderMinorVersionWithDefaults) {
    MDynPtr<IVSection> section = MDynPtr<IVSection>::Make();
    MMemFile out;
    out.Reset(0);
    MChunkHeader object("IVSCN"), data("DATA", 2, 0);
    ASSERT_TRUE(object.WriteHeader(out) && data.WriteHeader(out));
    // N = 1: "SC", reference, no parameters; nothing of minor 1 or 2.
    ASSERT_TRUE(out.WriteU32(1) && out.WriteBytes("SC", 2) == 2 &&
                WriteReference(out, section.Get()) && out.WriteU8(0));
    // The inner chunk is closed first, because the object's length has to cover the finished DATA
    // chunk.
    ASSERT_TRUE(data.CloseChunk(out) && object.CloseChunk(out));
    MMemFile in(out.Bytes());
    MDynPtr<MDynBase> h;
    ASSERT_EQ(ReadObject(&h, in), kReadObjectOk);
    IVScene* scene = MDynCast<IVScene>(h.Get());
    ASSERT_EQ(scene->GetCount(), 1u);
    // The section is not in the stream; it is still alive in this test, and the stored reference
    // leads back to it.
    EXPECT_EQ(scene->GetObject(0), section.Get()) << "resolved by identity";
    EXPECT_EQ(scene->GetLayer(0), 0);
    EXPECT_TRUE(scene->IsEnabled(0));
    EXPECT_TRUE(MDynCast<IVPar>(scene->GetParameterHandle(0).Get())) << "default parameters";
    EXPECT_EQ(scene->Name(), std::string_view("Scene 1"));
    EXPECT_EQ(scene->OptionValue(), 1u);
}

TEST(IVScene, RefusesAnEntryCountThePayloadCannotHold) {
    // N = 0x0FFFFFFF in a 4-byte payload: refused before anything is reserved.
    const std::vector<uint8_t> doc = {'I', 'V', 'S', 'C', 'N',  0,    2,    1,   16, 0,
                                      0,   0,   'D', 'A', 'T',  'A',  0,    0,   2,  2,
                                      4,   0,   0,   0,   0xFF, 0xFF, 0xFF, 0x0F};
    std::vector<int> codes;
    ReadAll(doc, &codes);
    // The scene itself is refused with -4 and the next read finds the end. The chunk lengths are
    // consistent, 16 being a header of 12 plus 4 bytes, so only the entry count can cause the
    // refusal.
    EXPECT_EQ(codes, (std::vector<int>{-4, -3}));
}

TEST(IVScene, DamagedDocumentsEndTheSequenceCleanly) {
    const std::vector<uint8_t> doc = SceneDocument();
    for (size_t n = 0; n < doc.size(); ++n) {
        // A fresh table for each length keeps objects of an earlier, shorter read from being found
        // by a later one.
        MUIDTable table;
        MUIDTable::Scope reading(table);
        std::vector<int> codes;
        std::vector<MDynPtr<MDynBase>> objects =
            ReadAll(std::span<const uint8_t>(doc.data(), n), &codes);
        EXPECT_EQ(codes.back(), kReadObjectEnd) << n;
        DropAll(objects);
    }
    // The fixed seed gives the same damage on every run, so the round number in a failure message
    // is enough to reproduce it.
    std::mt19937 rng(20261218);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> damaged = doc;
        // Changes at most three bytes: positions may repeat and a new value may equal the old one.
        for (int k = 0; k < 3; ++k) damaged[rng() % damaged.size()] = uint8_t(rng());
        MUIDTable table;
        MUIDTable::Scope reading(table);
        std::vector<int> codes;
        std::vector<MDynPtr<MDynBase>> objects = ReadAll(damaged, &codes);
        // Only the last code is fixed. Damaged objects may fail, or still read well with altered
        // values, as long as the sequence comes to its end.
        EXPECT_EQ(codes.back(), kReadObjectEnd) << "round " << round;
        DropAll(objects);
    }
}

TEST(IVSceneDependency, NestsTheSceneAndTheDependencyPart) {
    MDynPtr<IVSceneDependency> scene = MDynPtr<IVSceneDependency>::Make();
    MDynPtr<IVObject> a = NewSection("a");
    scene->AddObject(a, Parameters(*a), 0);
    scene->SetName("Doc");
    scene->secondCounter = 5;
    const std::vector<uint8_t> bytes = Written(*scene);
    ASSERT_EQ(std::memcmp(bytes.data(), "IVSCND\2\1", 8), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 12, "MUID", 4), 0);
    // The identity chunk at 12 takes 12 + 8 = 20 bytes, so the nested scene part starts at 32.
    EXPECT_EQ(std::memcmp(bytes.data() + 32, "IVSCN\0", 6), 0);
    const size_t mdepd = Find(bytes, "MDEPD");
    ASSERT_NE(mdepd, std::string_view::npos);
    // The last chunk is a DATA 2.1 of length 0: the outermost class closes with a chunk that
    // carries no bytes.
    EXPECT_EQ(std::memcmp(&bytes[bytes.size() - 12], "DATA\0\0\2\1\0\0\0\0", 12), 0);

    MUIDTable table;
    MUIDTable::Scope reading(table);
    MMemFile in(bytes);
    MDynPtr<MDynBase> h;
    ASSERT_EQ(ReadObject(&h, in), kReadObjectOk);
    IVSceneDependency* back = MDynCast<IVSceneDependency>(h.Get());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Name(), std::string_view("Doc"));
    EXPECT_EQ(back->secondCounter, 5u);
    // The entry is kept although no section follows in this stream; a known class in the reference
    // is enough.
    ASSERT_EQ(back->GetCount(), 1u);
    // The static cast adjusts the pointer for the position of the base within the object. The cast
    // by class must arrive at the same address.
    EXPECT_EQ(MDynCast<IVScene>(back), static_cast<IVScene*>(back));

    MDynPtr<IVSceneDependency> copy = MDynPtr<IVSceneDependency>::Make();
    copy->CopyFrom(*back);
    EXPECT_EQ(copy->GetCount(), 0u) << "only the dependency state is copied";
    EXPECT_EQ(copy->Name(), std::string_view("Scene 1"));
    ExpectEveryPrefixEnds(bytes);
}
