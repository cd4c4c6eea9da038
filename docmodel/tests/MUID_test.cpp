/*
 * Checks how objects get, share and lose their identities in a MUIDTable, keyed by identity words
 * and class together. Objects are made either by class, with no identity until GetIdentity asks
 * for one, or by FindOrCreate, which looks the words up first. The table does not keep its objects
 * alive, so the tests hold them in MDynPtr for as long as a lookup must succeed. Tests without a
 * table of their own share the process-wide one.
 */
#include "docmodel/MUID.h"

#include <gtest/gtest.h>

#include "docmodel/MDynClass.h"
#include "docmodel/MDynClassImpl.h"
#include "docmodel/MDynPtr.h"

namespace {

// A second identified class, so that identities can be compared across classes.
class TestIdentified : public MDynClassImpl<TestIdentified, MUID> {
public:
    static constexpr MDynDescriptor kClass{.name = "TestIdentified", .tag = "TIDENT", .major = 2};
};

// Its constructor registers the class during static initialization, so the factory is in the
// registry before a test body asks for an object.
struct Register {
    Register() { TestIdentified::Register(MDynRegistry::Global()); }
} g_register;

MDynPtr<MUID> NewObject(const MDynClass& cls) { return MDynPtrCast<MUID>(CreateObject(cls)); }

}  // namespace

TEST(MUID, AssignsDistinctIdentitiesLazilyAndEntersTheTable) {
    MDynPtr<MUID> a = NewObject(TestIdentified::StaticClass());
    MDynPtr<MUID> b = NewObject(TestIdentified::StaticClass());
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(a->Identity().Assigned());
    const MUIDWords ida = a->GetIdentity();
    EXPECT_TRUE(ida.Assigned());
    EXPECT_EQ(a->GetIdentity(), ida) << "assigned once";
    // This call also puts b in the table, which the size check after b.Reset() depends on: an
    // object without an identity would not change the count.
    EXPECT_NE(b->GetIdentity(), ida);
    EXPECT_EQ(MUID::FindIdentified(ida, TestIdentified::StaticClass()), a.Get());
    EXPECT_EQ(MUID::FindIdentified(ida, MUID::StaticClass()), nullptr)
        << "identities are per class";

    // Compared relative to the current size, because the global table is shared by the whole
    // process and may hold other entries.
    const size_t before = MUIDTable::Global().Size();
    b.Reset();
    EXPECT_EQ(MUIDTable::Global().Size(), before - 1) << "a destroyed object leaves the table";

    // An identity read from a file is replaced by one of this run's own.
    const MUIDWords fromFile{1, 2};
    ASSERT_TRUE(a->SetIdentity(fromFile, MUIDTable::Global()));
    EXPECT_EQ(MUID::FindIdentified(ida, TestIdentified::StaticClass()), nullptr);
    EXPECT_EQ(MUID::FindIdentified(fromFile, TestIdentified::StaticClass()), a.Get());
    a->RenewIdentity();
    EXPECT_NE(a->Identity(), fromFile);
    EXPECT_EQ(MUID::FindIdentified(fromFile, TestIdentified::StaticClass()), nullptr);
    EXPECT_EQ(MUID::FindIdentified(a->Identity(), TestIdentified::StaticClass()), a.Get());
}

TEST(MUID, ACopyLeavesTheTableUntilItNeedsAnIdentity) {
    MDynPtr<MUID> a = NewObject(TestIdentified::StaticClass());
    MDynPtr<MUID> b = NewObject(TestIdentified::StaticClass());
    const MUIDWords idb = b->GetIdentity();
    b->CopyFrom(*a);
    EXPECT_FALSE(b->Identity().Assigned());
    // Since a never had an identity, b must have lost its own entry rather than carried it through
    // the copy.
    EXPECT_EQ(MUID::FindIdentified(idb, TestIdentified::StaticClass()), nullptr);
    EXPECT_TRUE(b->GetIdentity().Assigned());
}

TEST(MUID, FindOrCreateFillsTheObjectAnEarlierReferenceMade) {
    const MUIDWords id{0x12345678u, 0x9abcdef0u};
    MDynPtr<MUID> first = MUID::FindOrCreate(id, TestIdentified::StaticClass());
    ASSERT_TRUE(first);
    EXPECT_EQ(&first->GetClass(), &TestIdentified::StaticClass());
    EXPECT_EQ(first->Identity(), id);
    MDynPtr<MUID> again = MUID::FindOrCreate(id, TestIdentified::StaticClass());
    EXPECT_EQ(again.Get(), first.Get()) << "one object, not two";
    // The same words for another class name another object.
    MDynPtr<MUID> other = MUID::FindOrCreate(id, MUID::StaticClass());
    ASSERT_TRUE(other);
    EXPECT_NE(other.Get(), first.Get());
    EXPECT_FALSE(MUID::FindOrCreate(id, MDynBase::StaticClass())) << "no factory";
}

TEST(MUIDTable, AReadScopeResolvesAmongItsOwnObjectsOnly) {
    const MUIDWords id{7, 8};
    MDynPtr<MUID> live = MUID::FindOrCreate(id, TestIdentified::StaticClass());
    // Declared outside the block so that the object outlives the table it was entered in.
    MDynPtr<MUID> read;
    {
        MUIDTable scope;
        read = MUID::FindOrCreate(id, TestIdentified::StaticClass(), scope);
        ASSERT_TRUE(read);
        EXPECT_NE(read.Get(), live.Get()) << "reading the same file twice makes new objects";
        EXPECT_EQ(MUID::FindOrCreate(id, TestIdentified::StaticClass(), scope).Get(), read.Get());
    }
    EXPECT_FALSE(read->Identity().Assigned()) << "objects leave a closed scope";
    // The live object still holds {7, 8} in the global table, so the new identity has to differ
    // from it.
    EXPECT_NE(read->GetIdentity(), id);
    EXPECT_EQ(MUID::FindIdentified(id, TestIdentified::StaticClass()), live.Get());
}
