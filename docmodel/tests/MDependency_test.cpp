/*
 * Checks how dependency objects link to one another and how those links survive being stored.
 * Adding an input also records the owner as the input's dependent, and the payload holds both
 * directions as entries of 16 bytes behind two counts. Reading resolves the entries by identity in
 * a table supplied by the caller, so the tests pass a new one for each read and then look at the
 * links that appear. Links hold references, which is why they are cleared before the handles go
 * away.
 */
#include "docmodel/MDependency.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "docmodel/MDynClass.h"
#include "docmodel/MDynClassImpl.h"
#include "foundation/MMemFile.h"

namespace {

// A dependency class without a tag: references to it are never stored.
class TestUntagged : public MDynClassImpl<TestUntagged, MDependency> {
public:
    static constexpr MDynDescriptor kClass{.name = "TestUntagged"};
};
// Runs during static initialization, so the class is in the global registry before a test asks for
// it.
struct Register {
    Register() { TestUntagged::Register(MDynRegistry::Global()); }
} g_register;

MDynPtr<MDependency> New(const MDynClass& cls = MDependency::StaticClass()) {
    return MDynPtrCast<MDependency>(CreateObject(cls));
}

bool Orphan(MDependency* d) {
    const auto& list = MDependency::WithoutDependents();
    return std::find(list.begin(), list.end(), d) != list.end();
}

}  // namespace

TEST(MDependency, LinksBothWaysAndClearsThem) {
    MDynPtr<MDependency> mesh = New(), section = New();
    EXPECT_TRUE(Orphan(mesh.Get()));
    section->AddInput(mesh.Get());
    EXPECT_FALSE(Orphan(mesh.Get())) << "it has a dependent now";
    EXPECT_EQ(mesh->GetDependent(0), section.Get());
    EXPECT_EQ(section->GetInput(0), mesh.Get());
    EXPECT_EQ(mesh->RefCount(), 2u) << "the link holds a reference";

    // Both fields get values that clearing must change: the counter falls from 5 to 0 and the flag
    // goes from 0 to 1.
    section->firstCounter = 5;
    section->resetFlag = 0;
    section->ClearInputs();
    EXPECT_EQ(section->InputCount(), 0u);
    EXPECT_EQ(mesh->DependentCount(), 0u);
    EXPECT_TRUE(Orphan(mesh.Get()));
    EXPECT_EQ(section->firstCounter, 0u);
    EXPECT_EQ(section->resetFlag, 1);
    EXPECT_EQ(mesh->RefCount(), 1u);

    section->secondCounter = 9;
    section->ClearInputs();  // no inputs: only the flag
    EXPECT_EQ(section->secondCounter, 9u);
}

TEST(MDependency, PayloadStoresTaggedLinksAndReadsThemInAScope) {
    MDynPtr<MDependency> a = New(), b = New(), hidden = New(TestUntagged::StaticClass());
    MDynPtr<MDependency> node = New();
    node->AddInput(a.Get());
    node->AddInput(hidden.Get());
    node->AddInput(b.Get());
    node->firstCounter = 3;
    node->secondCounter = 4;
    MMemFile out;
    out.Reset(0);
    ASSERT_TRUE(node->WriteData(out));
    // 8 counters, n = 2 (the untagged input is left out), 2 x 16, m = 0.
    ASSERT_EQ(out.Length(), 8 + 4 + 32 + 4);
    const uint8_t* p = out.GetBuffer();
    // The count n follows two 4-byte counters, so its low byte is at 8. The first entry starts at
    // 12: the marker MD, six tag bytes padded with zero, then the 8-byte identity.
    EXPECT_EQ(p[8], 2);
    EXPECT_EQ(std::memcmp(p + 12, "MDMDEPD\0", 8), 0);

    // The table starts empty, so the identities of a and b cannot lead back to the live objects.
    MUIDTable scope;
    MMemFile in(out.Bytes());
    MDynPtr<MDependency> back = New();
    ASSERT_TRUE(back->ReadData(in, out.Length(), scope));
    EXPECT_EQ(back->firstCounter, 3u);
    ASSERT_EQ(back->InputCount(), 2u);
    EXPECT_NE(back->GetInput(0), a.Get()) << "resolved in the scope: new objects";
    EXPECT_EQ(back->GetInput(0)->Identity(), a->Identity());
    EXPECT_EQ(back->GetInput(1)->Identity(), b->Identity());
    EXPECT_EQ(back->GetInput(0)->GetDependent(0), back.Get()) << "the input knows its dependent";
    back->ClearInputs();
    node->ClearInputs();
}

TEST(MDependency, RejectsBadEntriesAndDropsUnknownDependents) {
    MDynPtr<MDependency> a = New();
    MDynPtr<MDependency> node = New(), other = New();
    other->AddInput(node.Get());  // node has one dependent
    MMemFile out;
    out.Reset(0);
    ASSERT_TRUE(node->WriteData(out));
    const std::vector<uint8_t> good(out.Bytes().begin(), out.Bytes().end());
    ASSERT_EQ(good.size(), 8u + 4 + 4 + 16);

    // Every call has its own target and table, so one damaged payload cannot affect the next. The
    // dependents are counted before their inputs are cleared, because clearing takes them out of
    // the target's list.
    auto read = [](std::vector<uint8_t> bytes) {
        MMemFile in(bytes);
        MDynPtr<MDependency> target = New();
        MUIDTable scope;
        const bool ok = target->ReadData(in, int64_t(bytes.size()), scope);
        const size_t dependents = target->DependentCount();
        for (size_t i = 0; i < dependents; ++i) target->GetDependent(i)->ClearInputs();
        return std::make_pair(ok, dependents);
    };
    EXPECT_EQ(read(good), std::make_pair(true, size_t(1)));

    std::vector<uint8_t> unknownDependent = good;
    const std::string_view unknownTag = "NOSUCH";
    // Offset 18 is the tag: 8 for the counters, 4 for n = 0, 4 for m = 1 and 2 for the marker. The
    // entry is dropped, yet the read succeeds.
    std::copy(unknownTag.begin(), unknownTag.end(), unknownDependent.begin() + 18);
    EXPECT_EQ(read(unknownDependent), std::make_pair(true, size_t(0)));

    std::vector<uint8_t> badMarker = good;
    badMarker[16] = 'X';
    EXPECT_FALSE(read(badMarker).first);

    std::vector<uint8_t> hugeCount = good;
    // These are the lowest and highest bytes of the little-endian n, which becomes 0x7F0000FF,
    // while only 20 bytes follow it.
    hugeCount[8] = 0xFF;  // n far beyond the payload
    hugeCount[11] = 0x7F;
    EXPECT_FALSE(read(hugeCount).first);

    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(read(std::vector<uint8_t>(good.begin(), good.begin() + n)).first) << n;
    other->ClearInputs();
}
