// A whole document as an archive stores it: per part a mesh object and its section, their
// parameter objects, then the scene, which refers to everything before it.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "DocTestUtil.h"
#include "docmodel/IVParSTLData.h"
#include "docmodel/IVParSection.h"
#include "docmodel/IVSTLData.h"
#include "docmodel/IVScene.h"
#include "docmodel/IVSection.h"
#include "docmodel/MDynClass.h"
#include "foundation/MMemFile.h"

namespace {

// Keeps one whole test document alive, grouped by kind so that Write can store the groups in a
// fixed order.
struct Document {
    std::vector<MDynPtr<IVSTLData>> meshes;
    std::vector<MDynPtr<IVSection>> sections;
    std::vector<MDynPtr<MDynBase>> parameters;
    MDynPtr<IVScene> scene;

    // A section and the mesh it takes as input are linked both ways, so the inputs are cleared
    // before the handles go; otherwise that cycle would outlive the document.
    ~Document() {
        for (auto& s : sections) s->ClearInputs();
    }
};

// Two parts of one and two triangles.
void Build(Document& doc) {
    doc.scene = MDynPtr<IVScene>::Make();
    for (int part = 0; part < 2; ++part) {
        MDynPtr<IVSTLData> mesh = MDynPtr<IVSTLData>::Make();
        mesh->SetName(part == 0 ? "gear" : "ring");
        MStlBase& m = mesh->MeshStore();
        // Part 0 gets one facet and part 1 gets two. Each is 50 wide and starts 100 after the one
        // before, so the second spans x from 100 to 150 and touches nothing.
        for (int k = 0; k <= part; ++k)
            m.AddFacetXYZ(k * 100, 0, 0, k * 100 + 50, 0, 0, k * 100, 50, 0, 0);
        MDynPtr<IVSection> section = MDynPtrCast<IVSection>(CreateObject("IVSection"));
        section->SetSource(mesh.Get());
        doc.parameters.push_back(mesh->CreateParameters());
        doc.parameters.push_back(section->CreateParameters());
        // The mesh's parameters were pushed before the section's. In part 1 the vector holds four
        // entries by now, so the mesh takes index 2 and the section index 3.
        doc.scene->AddObject(MDynPtr<IVObject>(mesh), doc.parameters[doc.parameters.size() - 2], 0);
        doc.scene->AddObject(MDynPtr<IVObject>(section), doc.parameters.back(), 0);
        doc.meshes.push_back(mesh);
        doc.sections.push_back(section);
    }
}

std::vector<uint8_t> Write(Document& doc) {
    MMemFile out;
    out.Reset(0);
    // This order fixes the indexes the tests use: meshes and sections alternate at 0 to 3, their
    // parameters follow at 4 to 7, and the scene comes last at 8.
    for (size_t i = 0; i < doc.meshes.size(); ++i) {
        EXPECT_TRUE(WriteObject(*doc.meshes[i], out));
        EXPECT_TRUE(WriteObject(*doc.sections[i], out));
    }
    for (auto& p : doc.parameters) EXPECT_TRUE(WriteObject(*p, out));
    EXPECT_TRUE(WriteObject(*doc.scene, out));
    return {out.Bytes().begin(), out.Bytes().end()};
}

// Reads every object in an identity table of its own; returns the result codes.
std::vector<int> Read(const std::vector<uint8_t>& bytes, std::vector<MDynPtr<MDynBase>>* objects) {
    // The document that was written is still alive with the same identities, so the stored
    // references are resolved in a separate table.
    MUIDTable scope;
    MUIDTable::Scope reading(scope);
    std::vector<int> codes;
    *objects = doctest::ReadAll(bytes, &codes);
    return codes;
}

}  // namespace

TEST(Document, ReadsBackTheSameObjectsAndReferences) {
    Document doc;
    Build(doc);
    const std::vector<uint8_t> bytes = Write(doc);
    std::vector<MDynPtr<MDynBase>> objects;
    EXPECT_EQ(Read(bytes, &objects), (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, -3}));
    ASSERT_EQ(objects.size(), 9u);
    IVScene* scene = MDynCast<IVScene>(objects.back().Get());
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->GetCount(), 4u);
    // The scene's entries are the very objects read before it, with their parameters.
    for (size_t i = 0; i < 4; ++i) {
        // Both sides are compared as MDynBase pointers, because pointers to different base parts
        // of one object can hold different addresses.
        EXPECT_EQ(static_cast<MDynBase*>(scene->GetObject(i)), objects[i].Get()) << "entry " << i;
        EXPECT_EQ(static_cast<MDynBase*>(scene->GetParameters(i)), objects[4 + i].Get());
    }
    IVSTLData* ring = MDynCast<IVSTLData>(objects[2].Get());
    IVSection* ringSection = MDynCast<IVSection>(objects[3].Get());
    ASSERT_TRUE(ring && ringSection);
    EXPECT_EQ(ring->Name().View(), "ring");
    EXPECT_EQ(ring->TriangleCount(), 2);
    EXPECT_EQ(ringSection->GetInput(0), static_cast<MDependency*>(ring));
    EXPECT_NE(MDynCast<IVParSTLData>(objects[6].Get()), nullptr);
    EXPECT_NE(MDynCast<IVParSection>(objects[7].Get()), nullptr);
    doctest::DropAll(objects);
}

TEST(Document, DamagedDocumentsFailCleanly) {
    Document doc;
    Build(doc);
    const std::vector<uint8_t> bytes = Write(doc);
    // ReadAll can also stop because the reader makes no progress, so a last code of kReadObjectEnd
    // shows that the reader really reached the end of the cut stream.
    for (size_t n = 0; n < bytes.size(); n += 7) {
        std::vector<MDynPtr<MDynBase>> objects;
        const std::vector<int> codes =
            Read(std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(n)), &objects);
        EXPECT_EQ(codes.back(), kReadObjectEnd) << n;
        doctest::DropAll(objects);
    }
    std::mt19937 rng(20261218);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> damaged = bytes;
        for (int k = 0; k < 4; ++k) {
            const size_t at = rng() % damaged.size();
            // Odd rounds write a random byte, which may equal the old one. Even rounds invert all
            // bits, which changes the byte unless the same position is drawn twice.
            damaged[at] = (round % 2) ? uint8_t(rng()) : uint8_t(damaged[at] ^ 0xFF);
        }
        std::vector<MDynPtr<MDynBase>> objects;
        EXPECT_EQ(Read(damaged, &objects).back(), kReadObjectEnd);
        doctest::DropAll(objects);
    }
}
