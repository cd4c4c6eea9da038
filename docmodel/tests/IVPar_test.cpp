// Display parameter objects: their stored forms, the nesting of the shared IVPar part, the
// version rules of the IVPar and IVParDepth payloads, copies, and damaged streams.

#include "docmodel/IVPar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "DocTestUtil.h"
#include "docmodel/IVColor.h"
#include "docmodel/IVParBaseLine.h"
#include "docmodel/IVParBasePoint.h"
#include "docmodel/IVParClip.h"
#include "docmodel/IVParDepth.h"
#include "docmodel/IVParEngine.h"
#include "docmodel/IVParSTLData.h"
#include "docmodel/IVParSection.h"
#include "docmodel/IVParTriangle.h"
#include "docmodel/MDynClass.h"
#include "docmodel/MDynPtr.h"
#include "docmodel/MUID.h"
#include "foundation/MEndian.h"
#include "foundation/MMemFile.h"

using doctest::DropAll;
using doctest::ReadAll;

namespace {

using Bytes = std::vector<uint8_t>;

// Offset of the identity words in a top-level chunk: object header, then the MUID header.
constexpr size_t kIdentityAt = 24;

// The AppendLE helpers add to the end of a vector, so each value starts from an empty one and Cat
// joins the pieces.
Bytes Le32(uint32_t v) {
    Bytes out;
    AppendLE32(out, v);
    return out;
}

Bytes F32(float f) {
    Bytes out;
    AppendLEFloat(out, f);
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A chunk as stored: id zero-padded to 6, major, minor, u32 length, body.
Bytes ChunkBytes(std::string_view id, uint8_t major, uint8_t minor, const Bytes& body) {
    // The zeros fill up a short id: "PAR" is followed by three of them, while "PBLINE" uses all
    // six bytes. An id longer than six characters would be copied past the end of this vector.
    Bytes out(6, 0);
    std::memcpy(out.data(), id.data(), id.size());
    out.push_back(major);
    out.push_back(minor);
    // The length counts the body alone, not the 12 bytes of header, so a chunk with a 3-byte body
    // takes 15 bytes in its parent.
    return Cat({out, Le32(uint32_t(body.size())), body});
}

// Takes 20 bytes in all, a 12-byte header and the two identity words.
Bytes IdentityChunk(uint32_t w1, uint32_t w2) {
    return ChunkBytes("MUID", 2, 0, Cat({Le32(w1), Le32(w2)}));
}

// The chunk tree of a written object; DATA and MUID chunks hold bytes, all others children.
struct Chunk {
    std::string id;
    int major = 0, minor = 0;
    Bytes data;
    std::vector<Chunk> children;

    // Finds the nth direct child with this id, counting from 0. The counter drops only on a
    // matching id, so Child("DATA", 1) passes over one DATA chunk and whatever else lies between.
    // The result is null when there are too few, and it points into this chunk's own vector.
    const Chunk* Child(std::string_view want, int nth = 0) const {
        for (const Chunk& c : children)
            if (c.id == want && nth-- == 0) return &c;
        return nullptr;
    }
};

// Splits n bytes into consecutive chunks and calls itself for the body of each container. It
// returns true only if the headers and lengths use up the bytes exactly; on false, `out` may
// already hold the chunks before the bad one.
bool Parse(const uint8_t* p, size_t n, std::vector<Chunk>* out) {
    while (n > 0) {
        if (n < 12) return false;
        Chunk c;
        // An id of six characters has no terminating zero, so the search for one has to stop after
        // six bytes.
        c.id.assign(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), 6));
        c.major = p[6];
        c.minor = p[7];
        const size_t length = LoadLE32(p + 8);
        // n is at least 12 here, so the subtraction cannot wrap. The comparison has to come before
        // the body is touched, since the length is taken straight from the bytes.
        if (length > n - 12) return false;
        if (c.id == "DATA" || c.id == "MUID")
            c.data.assign(p + 12, p + 12 + length);
        else if (!Parse(p + 12, length, &c.children))
            return false;
        out->push_back(std::move(c));
        p += 12 + length;
        n -= 12 + length;
    }
    return true;
}

// Expects exactly one top-level chunk. A failed parse is reported without ending the test, and an
// empty Chunk, whose Child calls give null, is returned if nothing was parsed.
Chunk Tree(const Bytes& bytes) {
    std::vector<Chunk> top;
    EXPECT_TRUE(Parse(bytes.data(), bytes.size(), &top));
    EXPECT_EQ(top.size(), 1u);
    return top.empty() ? Chunk{} : top[0];
}

// "ID major.minor (children)" or "ID major.minor [data length]".
std::string Outline(const Chunk& c) {
    std::string s = c.id + " " + std::to_string(c.major) + "." + std::to_string(c.minor);
    if (c.id == "DATA" || c.id == "MUID") return s + " [" + std::to_string(c.data.size()) + "]";
    s += " (";
    for (size_t i = 0; i < c.children.size(); ++i) s += (i ? " " : "") + Outline(c.children[i]);
    return s + ")";
}

// Writing also settles the identity words in the object's chunk, so the result can be compared
// with a later writing of the same object.
Bytes Written(MDynBase& object) {
    MMemFile out;
    out.Reset(0);
    EXPECT_TRUE(WriteObject(object, out));
    return {out.Bytes().begin(), out.Bytes().end()};
}

// One object from `bytes`, or null; `code` gets the first result.
MDynPtr<MDynBase> ReadOne(const Bytes& bytes, int* code) {
    std::vector<int> codes;
    // ReadAll records a code before it can leave its loop, so there is a first code even for empty
    // input. The object returned is the first one that any read produced, which after a failure
    // may belong to a later read, so callers look at the code first.
    std::vector<MDynPtr<MDynBase>> objects = ReadAll(bytes, &codes);
    *code = codes[0];
    return objects.empty() ? nullptr : objects[0];
}

// Both values are the opposite of the defaults, which are priority 0 and visible 1.
void SetFlags(IVPar& p) {
    p.priorityFlag = 1;
    p.visibleFlag = 0;
}

// Each stored class with every field away from its default, so that a field lost on the way
// shows.
MDynPtr<MDynBase> MakePoint() {
    auto p = MDynPtr<IVParBasePoint>::Make();
    SetFlags(*p);
    p->color = {1, 2, 3, IVColor::kKindPaletteRgb};
    p->firstValue = 0x11223344;
    p->secondValue = 5;
    p->size = 7;
    return p;
}

MDynPtr<MDynBase> MakeLine() {
    auto p = MDynPtr<IVParBaseLine>::Make();
    SetFlags(*p);
    p->color = {9, 8, 7, IVColor::kKindPaletteIndex};
    p->firstValue = 4;
    // All 32 bits are set, so a value narrowed on the way would no longer match.
    p->secondValue = 0xFFFFFFFF;
    p->size = 3;
    return p;
}

MDynPtr<MDynBase> MakeTriangle() {
    auto p = MDynPtr<IVParTriangle>::Make();
    SetFlags(*p);
    // The five colours differ from each other, so a copy that mixed up two of them would be
    // written with different bytes.
    p->edgeColor = {1, 1, 1, 0};
    p->frontLowColor = {2, 2, 2, 0};
    p->frontHighColor = {3, 3, 3, 0};
    p->backLowColor = {4, 4, 4, 0};
    p->backHighColor = {5, 5, 5, 3};
    p->triangleFlags = IVParTriangle::kDrawEdges | IVParTriangle::kTwoSided;
    return p;
}

MDynPtr<MDynBase> MakeClip() {
    auto p = MDynPtr<IVParClip>::Make();
    SetFlags(*p);
    p->clipNormal = {0.0f, -1.0f, 0.5f};
    p->clipPoint = {10.0f, 20.0f, -30.0f};
    p->clipEnabled = 0;
    return p;
}

MDynPtr<MDynBase> MakeDepth() {
    auto p = MDynPtr<IVParDepth>::Make();
    SetFlags(*p);
    // One entry has its second value at 0, so that a reader or a copy which sets it for every
    // entry is noticed. The 200 needs all eight bits of its stored byte.
    p->ramps = {{3, 1}, {5, 0}, {200, 1}};
    p->cueFactor = 0.25f;
    return p;
}

MDynPtr<MDynBase> MakeSection() {
    auto p = MDynPtr<IVParSection>::Make();
    SetFlags(*p);
    // Yellow, because a section parameter starts out red.
    p->color = kColorYellow;
    p->firstValue = 1;
    p->secondValue = 2;
    p->size = 4;
    return p;
}

MDynPtr<MDynBase> MakeSTLData() {
    auto p = MDynPtr<IVParSTLData>::Make();
    SetFlags(*p);
    // From here the colours and plain numbers run from 11 to 25, each used once, so that two
    // fields exchanged by a copy cannot look right. The flag fields and the clip plane just differ
    // from their defaults.
    p->edgeColor = {11, 0, 0, 0};
    p->frontLowColor = {12, 0, 0, 0};
    p->frontHighColor = {13, 0, 0, 0};
    p->backLowColor = {14, 0, 0, 0};
    p->backHighColor = {15, 0, 0, 0};
    p->triangleFlags = 2;
    p->color = {16, 0, 0, 2};
    p->firstValue = 17;
    p->secondValue = 18;
    p->size = 19;
    p->clipNormal = {0.0f, 0.0f, 0.0f};
    p->clipPoint = {1.5f, 2.5f, 3.5f};
    p->clipEnabled = 0;
    p->displayFlags = 1;
    p->secondDisplayValue = 20;
    p->thirdDisplayValue = 21;
    p->meshColors[0] = {22, 0, 0, 0};
    p->meshColors[1] = {23, 0, 0, 0};
    p->meshColors[2] = {24, 0, 0, 0};
    p->meshColors[3] = {25, 0, 0, 3};
    return p;
}

// Holds a function instead of an object, so that each test gets fresh objects it may write or give
// an identity without affecting another test. The name goes into the failure trace.
struct Maker {
    const char* name;
    MDynPtr<MDynBase> (*make)();
};
// IVParEngine is left out because it writes no bytes: the round trip would find no object to read.
// The tests check it separately.
const Maker kStored[] = {
    {"IVParBasePoint", MakePoint}, {"IVParBaseLine", MakeLine}, {"IVParTriangle", MakeTriangle},
    {"IVParClip", MakeClip},       {"IVParDepth", MakeDepth},   {"IVParSection", MakeSection},
    {"IVParSTLData", MakeSTLData},
};

// A PBPNT object whose PAR part carries the given DATA chunk.
Bytes PointWithParData(uint8_t major, uint8_t minor, const Bytes& payload) {
    // The point's own fields take 16 bytes: four colour bytes, then 0, 13 and 1 as 32-bit words.
    const Bytes point = Cat({Bytes{0, 0, 0, 0}, Le32(0), Le32(13), Le32(1)});
    // The object, the PAR part and the point's DATA are complete at their usual versions. Only the
    // version and payload of the DATA chunk inside PAR vary, so the result of a read depends on
    // those alone.
    return ChunkBytes("PBPNT", 2, 1,
                      Cat({IdentityChunk(7, 9),
                           ChunkBytes("PAR", 2, 1, ChunkBytes("DATA", major, minor, payload)),
                           ChunkBytes("DATA", 2, 0, point)}));
}

// A PDEPTH object with the given DATA chunk of version 2.minor. The DATA chunk comes before
// the PAR part (children are found by id, not by place), so that a reader running past the
// end of the payload finds bytes there and must notice by the length alone.
Bytes DepthWithData(uint8_t minor, const Bytes& payload) {
    // The PAR part is complete and holds the default flags, so a failed read can be put down to
    // the depth payload.
    return ChunkBytes("PDEPTH", 2, 1,
                      Cat({IdentityChunk(3, 4), ChunkBytes("DATA", 2, minor, payload),
                           ChunkBytes("PAR", 2, 1, ChunkBytes("DATA", 2, 1, {0, 1, 1}))}));
}

}  // namespace

TEST(IVParSection, IsStoredAsTheWorkedExampleByteForByte) {
    // A default section parameter with identity (1, 2): 111 bytes, the PBLINE part carrying
    // the PAR part, the section's own DATA empty.
    const Bytes expected = {
        'P', 'S', 'E', 'C', 0,   0,   2, 1, 99, 0, 0, 0,                          // object chunk
        'M', 'U', 'I', 'D', 0,   0,   2, 0, 8,  0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0,  // identity (1, 2)
        'P', 'B', 'L', 'I', 'N', 'E', 2, 1, 55, 0, 0, 0,                          // line part
        'P', 'A', 'R', 0,   0,   0,   2, 1, 15, 0, 0, 0,              // shared IVPar part
        'D', 'A', 'T', 'A', 0,   0,   2, 1, 3,  0, 0, 0, 0, 1, 1,     // priority, visible twice
        'D', 'A', 'T', 'A', 0,   0,   2, 0, 16, 0, 0, 0,              // line fields:
        255, 0,   0,   0,   0,   0,   0, 0, 13, 0, 0, 0, 1, 0, 0, 0,  // red, 0, 13, size 1
        'D', 'A', 'T', 'A', 0,   0,   2, 0, 0,  0, 0, 0,              // no fields of its own
    };
    // The stored lengths add up from the inside: 15 is a 12-byte header and 3 flag bytes; 55 is
    // the PAR part's 27 and the line DATA's 28; 99 is the identity's 20, the line part's 67 and
    // the empty DATA's 12. The object header makes it 111.
    ASSERT_EQ(expected.size(), 111u);
    MUIDTable table;
    auto section = MDynPtr<IVParSection>::Make();
    // The words are set by hand, since an identity assigned at writing could not be matched
    // against fixed bytes.
    ASSERT_TRUE(section->SetIdentity({1, 2}, table));
    EXPECT_EQ(Written(*section), expected);

    // The section above still holds identity (1, 2), so the object read from the same bytes gets a
    // table of its own.
    MUIDTable scope;
    MUIDTable::Scope reading(scope);
    int code = 0;
    MDynPtr<MDynBase> read = ReadOne(expected, &code);
    ASSERT_EQ(code, kReadObjectOk);
    IVParSection* s = MDynCast<IVParSection>(read.Get());
    ASSERT_TRUE(s);
    // Class descriptors are compared by address. This asks for exactly IVParSection, where a
    // successful cast would also admit a class derived from it.
    EXPECT_EQ(&read->GetClass(), &IVParSection::StaticClass());
    EXPECT_EQ(s->Identity(), (MUIDWords{1, 2}));
    EXPECT_EQ(s->color, kColorRed);
    EXPECT_EQ(s->firstValue, 0u);
    EXPECT_EQ(s->secondValue, 13u);
    EXPECT_EQ(s->size, 1u);
    EXPECT_EQ(s->priorityFlag, 0);
    EXPECT_EQ(s->visibleFlag, 1);
}

TEST(IVParSTLData, NestsItsThreePartsEachWithItsOwnParChunkAndStoresItsDefaults) {
    auto p = MDynPtr<IVParSTLData>::Make();
    const Chunk tree = Tree(Written(*p));
    // The DATA lengths follow from the fields: five colours and a flag word make 24, a colour and
    // three words 16, six floats and one byte 25, and three words with four colours 28.
    EXPECT_EQ(Outline(tree),
              "PSTL 2.1 (MUID 2.0 [8] "
              "PTRIAN 2.1 (PAR 2.1 (DATA 2.1 [3]) DATA 2.0 [24]) "
              "PBLINE 2.1 (PAR 2.1 (DATA 2.1 [3]) DATA 2.0 [16]) "
              "PCLIP 2.1 (PAR 2.1 (DATA 2.1 [3]) DATA 2.0 [25]) "
              "DATA 2.0 [28])");
    const Bytes par = {0, 1, 1};
    for (const char* part : {"PTRIAN", "PBLINE", "PCLIP"}) {
        SCOPED_TRACE(part);
        ASSERT_TRUE(tree.Child(part));
        EXPECT_EQ(tree.Child(part)->Child("PAR")->Child("DATA")->data, par);
    }
    // Edge black, front dark and light grey, back dark and medium red, flags 1.
    EXPECT_EQ(
        tree.Child("PTRIAN")->Child("DATA")->data,
        Cat({{0, 0, 0, 0, 32, 32, 32, 0, 192, 192, 192, 0, 32, 0, 0, 0, 192, 0, 0, 0}, Le32(1)}));
    EXPECT_EQ(tree.Child("PBLINE")->Child("DATA")->data,
              Cat({{0, 0, 0, 0}, Le32(0), Le32(13), Le32(1)}));
    EXPECT_EQ(tree.Child("PCLIP")->Child("DATA")->data,
              Cat({F32(1), F32(1), F32(1), F32(0), F32(0), F32(0), {1}}));
    // Display flags 3, values 0 and 2, then white, black, yellow, yellow.
    EXPECT_EQ(tree.Child("DATA")->data,
              Cat({Le32(3),
                   Le32(0),
                   Le32(2),
                   {255, 255, 255, 0, 0, 0, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0}}));
}

TEST(IVParSTLData, TakesTheSharedParPartFromTheLastPartRead) {
    auto p = MDynPtr<IVParSTLData>::Make();
    const Bytes bytes = Written(*p);
    // A match is the start of a PAR chunk. Its header and the header of the DATA chunk inside take
    // 12 bytes each, and the priority byte comes before the visible byte, which gives i + 25. The
    // comparison includes the padding zeros, so only the complete six-byte id matches.
    std::vector<size_t> visibleAt;  // the visible byte of each PAR part's DATA
    for (size_t i = 0; i + 6 <= bytes.size(); ++i)
        if (std::memcmp(&bytes[i], "PAR\0\0\0", 6) == 0) visibleAt.push_back(i + 12 + 12 + 1);
    ASSERT_EQ(visibleAt.size(), 3u);
    for (size_t which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        Bytes damaged = bytes;
        // Only one of the three parts says 0. Changing the first or second has no effect, as a
        // later part sets the flag back to 1; changing the third leaves 0. The flag is stored
        // twice and just its first copy is changed, so that is the copy the reader must use.
        damaged[visibleAt[which]] = 0;
        MUIDTable scope;
        MUIDTable::Scope reading(scope);
        int code = 0;
        MDynPtr<MDynBase> read = ReadOne(damaged, &code);
        ASSERT_EQ(code, kReadObjectOk);
        EXPECT_EQ(MDynCast<IVPar>(read.Get())->visibleFlag, which == 2 ? 0 : 1);
    }
}

TEST(IVPar, EveryStoredClassRoundTripsThroughAStream) {
    for (const Maker& m : kStored) {
        SCOPED_TRACE(m.name);
        MDynPtr<MDynBase> original = m.make();
        const Bytes bytes = Written(*original);

        // The object written is still alive with the identity that is in the bytes, hence a
        // separate table for the one read.
        MUIDTable scope;
        MUIDTable::Scope reading(scope);
        std::vector<int> codes;
        std::vector<MDynPtr<MDynBase>> read = ReadAll(bytes, &codes);
        EXPECT_EQ(codes, (std::vector<int>{kReadObjectOk, kReadObjectEnd}));
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(&read[0]->GetClass(), &original->GetClass());
        // The object read keeps its stored identity, so writing it again must give every
        // byte back.
        EXPECT_EQ(Written(*read[0]), bytes);
    }
}

TEST(IVPar, CopiesTakeEveryFieldButNotTheIdentity) {
    for (const Maker& m : kStored) {
        SCOPED_TRACE(m.name);
        MDynPtr<MDynBase> original = m.make();
        // The identity has to exist before the copy is made; without it, the check that the copy
        // has none would prove nothing.
        MDynCast<MUID>(original.Get())->EnsureIdentity();
        MDynPtr<MDynBase> copy;
        Clone(&copy, *original);
        ASSERT_TRUE(copy);
        EXPECT_FALSE(MDynCast<MUID>(copy.Get())->Identity().Assigned());
        // Bytes 24 to 31 hold the identity and have to differ between the two. They are then
        // zeroed in both, so that the remaining bytes can be compared in one go.
        Bytes a = Written(*original), b = Written(*copy);
        ASSERT_EQ(a.size(), b.size());
        EXPECT_NE(std::memcmp(&a[kIdentityAt], &b[kIdentityAt], 8), 0);
        std::memset(&a[kIdentityAt], 0, 8);
        std::memset(&b[kIdentityAt], 0, 8);
        EXPECT_EQ(a, b);
    }

    // The engine parameters have no stored form, so comparing written bytes would compare two
    // empty vectors. Their fields are checked one by one.
    auto engine = MDynPtr<IVParEngine>::Make();
    SetFlags(*engine);
    engine->flags = 0x80;
    engine->mode = 2;
    engine->passes = 3;
    MDynPtr<MDynBase> copy;
    Clone(&copy, *engine);
    IVParEngine* e = MDynCast<IVParEngine>(copy.Get());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->flags, 0x80u);
    EXPECT_EQ(e->mode, 2u);
    EXPECT_EQ(e->passes, 3);
    EXPECT_EQ(e->priorityFlag, 1);
    EXPECT_EQ(e->visibleFlag, 0);

    // A combined object copies from a single-part object what that part holds and keeps the
    // rest.
    auto mesh = MDynPtr<IVParSTLData>::Make();
    MDynPtr<MDynBase> line = MakeLine();
    // The line object shares the colour, the values and the IVPar flags with the mesh parameters,
    // so those are taken over. The front colour and display flags have no counterpart in it and
    // stay at their defaults.
    mesh->CopyFrom(*line);
    EXPECT_EQ(mesh->color, MDynCast<IVParBaseLine>(line.Get())->color);
    EXPECT_EQ(mesh->secondValue, 0xFFFFFFFFu);
    EXPECT_EQ(mesh->visibleFlag, 0);
    EXPECT_EQ(mesh->frontLowColor, kColorDarkGrey);
    EXPECT_EQ(mesh->displayFlags, 3u);

    auto depth = MDynPtr<IVParDepth>::Make();
    MDynPtr<MDynBase> source = MakeDepth();
    // Given before Assign, so that there is an identity which Assign could wrongly replace.
    depth->EnsureIdentity();
    const MUIDWords id = depth->Identity();
    depth->Assign(*MDynCast<IVParDepth>(source.Get()));
    EXPECT_EQ(depth->ramps, MDynCast<IVParDepth>(source.Get())->ramps);
    EXPECT_EQ(depth->cueFactor, 0.25f);
    EXPECT_EQ(depth->priorityFlag, 1);
    EXPECT_EQ(depth->visibleFlag, 0);
    EXPECT_EQ(depth->Identity(), id) << "Assign keeps the identity";
}

TEST(IVPar, RegistersEveryClassWithItsTagVersionAndBases) {
    // The major and minor numbers are those of the class's own DATA chunk, not of the chunk around
    // it: PSEC is registered as 2.0, and its object chunk says 2.1 while its DATA says 2.0. An
    // empty tag marks a class that is not stored.
    struct Entry {
        const char* name;
        const char* tag;
        int major, minor;
        bool creatable;
    };
    const Entry kClasses[] = {
        {"IVPar", "PAR", 2, 1, false},           {"IVParEngine", "", 0, 0, true},
        {"IVParBasePoint", "PBPNT", 2, 0, true}, {"IVParBaseLine", "PBLINE", 2, 0, true},
        {"IVParTriangle", "PTRIAN", 2, 0, true}, {"IVParClip", "PCLIP", 2, 0, true},
        {"IVParDepth", "PDEPTH", 2, 1, true},    {"IVParSection", "PSEC", 2, 0, true},
        {"IVParSTLData", "PSTL", 2, 0, true},
    };
    for (const Entry& c : kClasses) {
        SCOPED_TRACE(c.name);
        const MDynClass* cls = FindClassByName(nullptr, c.name, kSearchDerived);
        ASSERT_TRUE(cls);
        EXPECT_STREQ(cls->Tag(), c.tag);
        EXPECT_EQ(cls->Major(), c.major);
        EXPECT_EQ(cls->Minor(), c.minor);
        if (*c.tag) {
            EXPECT_EQ(FindClassByTag(c.tag), cls);
        }
        // IVPar can be found by name but not created, so its handle is null and the checks on the
        // object are skipped.
        MDynPtr<MDynBase> object = CreateObject(c.name);
        EXPECT_EQ(bool(object), c.creatable);
        if (object) {
            EXPECT_EQ(&object->GetClass(), cls);
            EXPECT_TRUE(IsKindOf(object.Get(), IVPar::StaticClass()));
            EXPECT_TRUE(IsKindOf(object.Get(), MUID::StaticClass()));
        }
    }
    // The order of the bases is also the order of the parts in the stream, PTRIAN, PBLINE, PCLIP.
    // Changing it would change the stored form and which part has the last word on the shared
    // flags.
    const MDynClass& stl = IVParSTLData::StaticClass();
    ASSERT_EQ(stl.Bases().size(), 3u);
    EXPECT_EQ(stl.Bases()[0], &IVParTriangle::StaticClass());
    EXPECT_EQ(stl.Bases()[1], &IVParBaseLine::StaticClass());
    EXPECT_EQ(stl.Bases()[2], &IVParClip::StaticClass());

    // One IVPar part, reached along every path; each cast gives the matching subobject.
    auto p = MDynPtr<IVParSTLData>::Make();
    IVParSTLData* raw = p.Get();
    // static_cast moves the pointer to the right base part, so equality shows that MDynCast does
    // the same and does not just return the start of the object.
    EXPECT_EQ(MDynCast<IVParClip>(raw), static_cast<IVParClip*>(raw));
    EXPECT_EQ(MDynCast<IVParBaseLine>(raw), static_cast<IVParBaseLine*>(raw));
    EXPECT_EQ(MDynCast<IVPar>(raw), static_cast<IVPar*>(raw));
    EXPECT_EQ(MDynCast<IVParDepth>(raw), nullptr);
    // A section parameter is built on the line class too, but sharing a base does not make one
    // class a kind of the other.
    EXPECT_EQ(MDynCast<IVParSection>(raw), nullptr);

    // Never stored: writing the engine parameters adds nothing to the stream.
    auto engine = MDynPtr<IVParEngine>::Make();
    EXPECT_TRUE(Written(*engine).empty());
    EXPECT_EQ(engine->flags, 8u);
    EXPECT_EQ(engine->mode, 1u);
    EXPECT_EQ(engine->passes, 0x0F);
}

TEST(IVPar, ReadsTheVisibleFlagOnlyFromMinorVersionOne) {
    // The payload {1, 0, 0} shows the rule: as 2.1 it gives priority 1 and visible 0; as 2.0 only
    // the first byte counts and visible keeps its default 1; as 3.1 the chunk is passed over and
    // both defaults, 0 and 1, remain. In the failing cases the last two numbers are not used.
    struct Case {
        const char* why;
        uint8_t major, minor;
        Bytes payload;
        int code;
        int priority, visible;
    };
    const Case kCases[] = {
        {"2.1 carries both flags", 2, 1, {1, 0, 0}, kReadObjectOk, 1, 0},
        {"2.0 has the priority flag only", 2, 0, {1}, kReadObjectOk, 1, 1},
        {"2.0 leaves the visible flag though bytes follow", 2, 0, {1, 0, 0}, kReadObjectOk, 1, 1},
        {"a newer minor is read as far as known", 2, 9, {1, 0, 7, 7, 7}, kReadObjectOk, 1, 0},
        {"2.1 cut short before the visible flag", 2, 1, {1}, kReadObjectFailed, 0, 0},
        {"2.0 without any byte", 2, 0, {}, kReadObjectFailed, 0, 0},
        {"another major is not found: defaults", 3, 1, {1, 0, 0}, kReadObjectOk, 0, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        MUIDTable scope;
        MUIDTable::Scope reading(scope);
        int code = 0;
        MDynPtr<MDynBase> read = ReadOne(PointWithParData(c.major, c.minor, c.payload), &code);
        EXPECT_EQ(code, c.code);
        if (c.code != kReadObjectOk) continue;
        IVParBasePoint* p = MDynCast<IVParBasePoint>(read.Get());
        ASSERT_TRUE(p);
        EXPECT_EQ(p->priorityFlag, c.priority);
        EXPECT_EQ(p->visibleFlag, c.visible);
        // This value is in the point's own DATA chunk after the PAR part, so it shows that an
        // unusual PAR payload does not shift what is read next.
        EXPECT_EQ(p->secondValue, 13u);
    }
}

TEST(IVParDepth, WritesTwoByteRampsAndTheCueFactor) {
    auto depth = MDynPtr<IVParDepth>::Make();
    depth->ramps = {{3, 1}, {5, 0}};
    depth->cueFactor = 0.5f;
    const Chunk tree = Tree(Written(*depth));
    ASSERT_TRUE(tree.Child("DATA"));
    EXPECT_EQ(tree.Child("DATA")->minor, 1);
    // Twelve bytes: the count 2 as a 32-bit word, two entries of two bytes each, and the float.
    // There is no padding between them.
    EXPECT_EQ(tree.Child("DATA")->data, Cat({Le32(2), {3, 1, 5, 0}, F32(0.5f)}));
}

TEST(IVParDepth, ReadsFourByteEntriesAtMinorZeroAndTwoByteEntriesLater) {
    // For minor 1 a payload needs 4 + 2 * count + 4 bytes, for minor 0 it needs 4 + 4 * count + 4.
    // So the 12 bytes that hold two entries at minor 1 are too short at minor 0: the entries use
    // up the 8 bytes after the count and nothing is left for the cue factor, which would need 16
    // in all.
    struct Case {
        const char* why;
        uint8_t minor;
        Bytes payload;
        int code;
        std::vector<IVDepthRamp> ramps;
        float factor;
    };
    const Case kCases[] = {
        {"2.1 two-byte entries",
         1,
         Cat({Le32(2), {3, 1, 5, 0}, F32(0.5f)}),
         kReadObjectOk,
         {{3, 1}, {5, 0}},
         0.5f},
        {"any non-zero second byte cues",
         1,
         Cat({Le32(1), {4, 9}, F32(2)}),
         kReadObjectOk,
         {{4, 1}},
         2.0f},
        {"2.0 colour records, always cued",
         0,
         Cat({Le32(1), {7, 0, 0, 0}, F32(0.75f)}),
         kReadObjectOk,
         {{7, 1}},
         0.75f},
        {"no ramps", 1, Cat({Le32(0), F32(1.5f)}), kReadObjectOk, {}, 1.5f},
        {"2.0 entries are four bytes: two do not fit in eight",
         0,
         Cat({Le32(2), {3, 1, 5, 0}, F32(0.5f)}),
         kReadObjectFailed,
         {},
         0},
        {"count far beyond the payload",
         1,
         Cat({Le32(0x40000000), {3, 1}, F32(1)}),
         kReadObjectFailed,
         {},
         0},
        {"cue factor missing", 1, Cat({Le32(1), {3, 1}}), kReadObjectFailed, {}, 0},
        {"count cut short", 1, {2, 0}, kReadObjectFailed, {}, 0},
    };
    // The huge count asks for 0x80000000 bytes of entries where six bytes follow, so it must be
    // refused by the payload length. In the good cases a second byte of 9 is read as 1, and a
    // minor 0 record keeps its first byte and gets 1 beside it.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        MUIDTable scope;
        MUIDTable::Scope reading(scope);
        int code = 0;
        MDynPtr<MDynBase> read = ReadOne(DepthWithData(c.minor, c.payload), &code);
        EXPECT_EQ(code, c.code);
        if (c.code != kReadObjectOk) continue;
        IVParDepth* d = MDynCast<IVParDepth>(read.Get());
        ASSERT_TRUE(d);
        EXPECT_EQ(d->ramps, c.ramps);
        // The factors used are exact in binary, so plain equality is the right test.
        EXPECT_EQ(d->cueFactor, c.factor);
    }
}

TEST(IVPar, EveryTruncatedPrefixEndsTheStreamWithoutACrash) {
    for (const Maker& m : kStored) {
        SCOPED_TRACE(m.name);
        const Bytes bytes = Written(*m.make());
        // The lengths run from 0 to one byte less than the whole object, so each cut falls inside
        // a header, between chunks or inside a payload. The codes before the last may vary with
        // the place of the cut; the stream still has to end with the end code.
        for (size_t n = 0; n < bytes.size(); ++n) {
            MUIDTable scope;
            MUIDTable::Scope reading(scope);
            std::vector<int> codes;
            // A fresh buffer of exactly n bytes, so that the sanitizer sees any overread.
            ReadAll(Bytes(bytes.begin(), bytes.begin() + ptrdiff_t(n)), &codes);
            EXPECT_EQ(codes.back(), kReadObjectEnd) << n;
        }
    }
}

TEST(IVParSTLData, DamagedBytesNeverCrashTheReader) {
    const Bytes bytes = Written(*MakeSTLData());
    std::mt19937 rng(20261218);
    for (int round = 0; round < 500; ++round) {
        Bytes damaged = bytes;
        // The right-hand side is evaluated before the index, as C++17 requires, so the fixed seed
        // gives the same damage with every conforming compiler. A position may be drawn twice, so
        // up to three bytes change.
        for (int k = 0; k < 3; ++k) damaged[rng() % damaged.size()] = uint8_t(rng());
        MUIDTable scope;
        MUIDTable::Scope reading(scope);
        std::vector<int> codes;
        ReadAll(damaged, &codes);
        // A changed colour or number can still be read as a good object, so the earlier codes are
        // left open and just the proper end of the stream is required.
        EXPECT_EQ(codes.back(), kReadObjectEnd) << round;
    }
}
