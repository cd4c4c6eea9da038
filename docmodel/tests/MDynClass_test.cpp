/*
 * Checks the class registry and the objects created through it. The registry tests fill a private
 * registry with hand-made records, so registration order and absent bases can be tried without
 * touching the global one. The later tests use real classes in the global registry: they compare
 * the document classes with their descriptors, cast across a shared base and follow reference
 * counts to destruction.
 */
#include "docmodel/MDynClass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>

#include "docmodel/DocumentClassList.h"
#include "docmodel/MDynBase.h"
#include "docmodel/MDynClassImpl.h"
#include "docmodel/MDynPtr.h"

namespace {

// Registers the records of a small tree into a registry of its own, in a given order:
//   Shape (abstract, "SHAPE" 2.0) <- Mesh ("TMESH" 2.1), Part ("TPART" 1.0) <- Assembly
//   (bases Mesh and Part, in that order, "ASSMBL" 2.0).
struct Tree {
    // Lookups return pointers into the records array, so results are compared by address and are
    // good only as long as this Tree lives.
    MDynRegistry registry;
    std::array<MDynClass, 4> records;

    void Register(int which) {
        // A non-null factory pointer is what sets the other records apart from the abstract Shape,
        // which passes null. This one makes no object.
        static MDynBase* (*const kMake)() = [] { return static_cast<MDynBase*>(nullptr); };
        switch (which) {
            case 0:
                registry.Register(records[0], "Shape", "SHAPE", 2, 0, nullptr, {"MDynBase"});
                break;
            case 1:
                registry.Register(records[1], "Mesh", "TMESH", 2, 1, kMake, {"Shape"});
                break;
            case 2:
                // The null entry names no base and must not keep Part waiting: the pending count
                // is still expected to reach 0.
                registry.Register(records[2], "Part", "TPART", 1, 0, kMake, {"Shape", nullptr});
                break;
            case 3:
                registry.Register(records[3], "Assembly", "ASSMBL", 2, 0, kMake, {"Mesh", "Part"});
                break;
        }
    }
};

}  // namespace

TEST(MDynRegistry, EveryRegistrationOrderGivesTheSameTree) {
    // The array has to start in ascending order, since next_permutation stops after the last
    // ordering. That gives all 24 orders, from 0 1 2 3 to 3 2 1 0, where every class arrives
    // before its bases.
    std::array<int, 4> order = {0, 1, 2, 3};
    do {
        Tree t;
        for (int i : order) t.Register(i);
        SCOPED_TRACE(testing::PrintToString(order));
        EXPECT_EQ(t.registry.PendingCount(), 0u);
        const char* names[] = {"Shape", "Mesh", "Part", "Assembly"};
        const char* tags[] = {"SHAPE", "TMESH", "TPART", "ASSMBL"};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(t.registry.FindByName(nullptr, names[i], kSearchDerived), &t.records[i]);
            EXPECT_EQ(t.registry.FindByTag(tags[i]), &t.records[i]);
        }
        const std::vector<MDynClass*> assemblyBases = {&t.records[1], &t.records[2]};
        EXPECT_EQ(t.records[3].Bases(), assemblyBases) << "bases in the order given";
        EXPECT_EQ(t.records[0].Bases(), std::vector<MDynClass*>{&t.registry.Root()});
        // Upward search from the leaf reaches the root through either base.
        EXPECT_EQ(t.registry.Find(&t.records[3], &t.records[0], kSearchBases), &t.records[0]);
        // The same pair the other way round finds nothing, because Assembly lies below Shape and
        // this search only climbs.
        EXPECT_EQ(t.registry.Find(&t.records[0], &t.records[3], kSearchBases), nullptr);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(MDynRegistry, AClassWhoseBaseNeverComesStaysInvisible) {
    Tree t;
    t.Register(1);  // Mesh names Shape, which never registers
    EXPECT_EQ(t.registry.PendingCount(), 1u);
    EXPECT_EQ(t.registry.FindByName(nullptr, "Mesh", kSearchDerived), nullptr);
    EXPECT_EQ(t.registry.FindByTag("TMESH"), nullptr);
    EXPECT_EQ(t.registry.Create("Mesh"), nullptr);
    // An unresolved base keeps its place as a null pointer, so code that walks the bases of a
    // pending class has to expect null.
    EXPECT_EQ(t.records[1].Bases(), std::vector<MDynClass*>{nullptr});
    // A class below the waiting one still finds it as its base.
    t.Register(3);
    EXPECT_EQ(t.records[3].Bases()[0], &t.records[1]);
    t.Register(0);  // now everything hangs from the root
    EXPECT_EQ(t.registry.FindByTag("TMESH"), &t.records[1]);
}

TEST(MDynRegistry, TagSearchComparesAtMostSixCharacters) {
    Tree t;
    for (int i = 0; i < 4; ++i) t.Register(i);
    EXPECT_EQ(t.registry.FindByTag("ASSMBLY"), &t.records[3]) << "only six characters count";
    // The stored tag has H as its fifth byte, where the shorter search tag counts as zero, so a
    // prefix does not match. ASSMBLY above is cut to ASSMBL and does.
    EXPECT_EQ(t.registry.FindByTag("TMES"), nullptr) << "a shorter tag needs zero bytes after it";
    EXPECT_EQ(t.registry.FindByTag(""), nullptr);
    // A view that includes the zero padding, as a tag field read from a chunk would, finds the
    // same class as the bare tag.
    EXPECT_EQ(t.registry.FindByTag(std::string_view("TPART\0", 6)), &t.records[2]);
    EXPECT_EQ(t.registry.Create("Shape"), nullptr) << "abstract";
    EXPECT_EQ(t.registry.Create("Nothing"), nullptr);
    EXPECT_EQ(t.records[1].Major(), 2);
    EXPECT_EQ(t.records[1].Minor(), 1);
}

TEST(DocumentClasses, EveryListedClassIsRegisteredAsItsDescriptorSays) {
    // The body is instantiated once per listed class, with the type as C. A failing ASSERT returns
    // from this call of the lambda, not from the test function.
    DocumentClasses::ForEach([]<class C>() {
        constexpr const MDynDescriptor& d = C::kClass;
        SCOPED_TRACE(d.name);
        const MDynClass* cls = FindClassByName(nullptr, d.name, kSearchDerived);
        ASSERT_EQ(cls, &C::StaticClass());
        EXPECT_FALSE(cls->IsPending()) << "every base is registered too";
        if constexpr (d.tag != nullptr) {
            EXPECT_STREQ(cls->Tag(), d.tag);
            // This also catches two listed classes with the same tag: a lookup yields one record,
            // so the check would fail for the other class.
            EXPECT_EQ(FindClassByTag(d.tag), cls);
        } else {
            EXPECT_FALSE(cls->HasTag());
        }
        EXPECT_EQ(cls->Major(), d.major);
        EXPECT_EQ(cls->Minor(), d.minor);
        MDynPtr<MDynBase> object = CreateObject(*cls);
        EXPECT_EQ(bool(object), d.creatable);
        if (object) {
            // The object must report the very class it was created from. A factory that built a
            // base class would fail here.
            EXPECT_EQ(&object->GetClass(), cls);
            EXPECT_NE(MDynCast<C>(object.Get()), nullptr);
        }
    });
}

// Classes with a shared MDynBase, registered in the process-wide registry.
namespace {

// Counts destroyed TestLeft parts, including those inside a TestBoth. Tests share it, so one that
// relies on it must set it to 0 first.
int g_destroyed = 0;

// Virtual inheritance leaves TestBoth with a single MDynBase, and so a single reference count.
// With two, converting a TestBoth pointer to MDynBase would be ambiguous.
class TestLeft : public MDynClassImpl<TestLeft, MVirtual<MDynBase>> {
public:
    static constexpr MDynDescriptor kClass{.name = "TestLeft"};
    ~TestLeft() override { ++g_destroyed; }
    int left = 1;
};

class TestRight : public MDynClassImpl<TestRight, MVirtual<MDynBase>> {
public:
    // Not creatable, but still a registered class: it serves as a base of TestBoth and as a cast
    // target, while CreateObject returns an empty handle for it.
    static constexpr MDynDescriptor kClass{.name = "TestRight", .creatable = false};
    int right = 2;
};

class TestBoth : public MDynClassImpl<TestBoth, TestLeft, TestRight> {
public:
    static constexpr MDynDescriptor kClass{.name = "TestBoth", .tag = "TBOTH", .major = 2};
};

struct RegisterTestClasses {
    RegisterTestClasses() {
        // Derived first: the registry must resolve it when the bases come.
        MDynRegistry& registry = MDynRegistry::Global();
        TestBoth::Register(registry);
        TestLeft::Register(registry);
        TestRight::Register(registry);
    }
} g_registerTestClasses;

}  // namespace

TEST(MDynBase, CastFindsEachPartOfASharedBaseObject) {
    MDynPtr<MDynBase> both = CreateObject("TestBoth");
    ASSERT_TRUE(both);
    EXPECT_EQ(&both->GetClass(), &TestBoth::StaticClass());
    EXPECT_EQ(FindClassByTag("TBOTH"), &TestBoth::StaticClass());
    // C++ allows no static_cast down from a virtual base, so the cast has to locate the part
    // through the class records.
    TestBoth* concrete = MDynCast<TestBoth>(both.Get());
    ASSERT_NE(concrete, nullptr);
    EXPECT_EQ(MDynCast<TestRight>(both.Get()), static_cast<TestRight*>(concrete));
    // The two parts hold different values, 2 and 1, so a pointer adjusted to the wrong part would
    // show up here.
    EXPECT_EQ(MDynCast<TestRight>(both.Get())->right, 2);
    EXPECT_EQ(MDynCast<TestLeft>(both.Get())->left, 1);
    EXPECT_EQ(both->Cast(MDynBase::StaticClass()), static_cast<MDynBase*>(concrete));
    EXPECT_TRUE(IsKindOf(both.Get(), TestRight::StaticClass()));
    EXPECT_TRUE(IsKindOf(both.Get(), MDynBase::StaticClass()));

    MDynPtr<MDynBase> left = CreateObject(TestLeft::StaticClass());
    ASSERT_TRUE(left);
    EXPECT_FALSE(IsKindOf(left.Get(), TestBoth::StaticClass()));
    EXPECT_EQ(MDynCast<TestRight>(left.Get()), nullptr);
    EXPECT_FALSE(CreateObject("TestRight")) << "no factory";
}

TEST(MDynPtr, CountsCopiesAndDestroysWithTheLastHandle) {
    g_destroyed = 0;
    MDynPtr<TestLeft> a = MDynPtr<TestLeft>::Make();
    EXPECT_EQ(a->RefCount(), 1u);
    {
        // Three copies bring the count from 1 to 4. The base handle then makes it 5, and the move
        // leaves it there because d gives up its reference. At the closing brace b, c, asBase and
        // moved let go, which returns it to 1.
        MDynPtr<TestLeft> b = a, c = a, d = a;
        EXPECT_EQ(a->RefCount(), 4u);
        b = c;  // the same object: nothing changes
        EXPECT_EQ(a->RefCount(), 4u);
        MDynPtr<MDynBase> asBase = a;
        EXPECT_EQ(a->RefCount(), 5u);
        MDynPtr<TestLeft> moved = std::move(d);
        EXPECT_FALSE(d);
        EXPECT_EQ(a->RefCount(), 5u);
    }
    EXPECT_EQ(a->RefCount(), 1u);
    EXPECT_EQ(g_destroyed, 0);
    // The count is 1 here, so releasing the old reference before taking the new one would destroy
    // the object while it is being assigned.
    a.Share(a.Get());  // an object referring to itself
    EXPECT_EQ(a->RefCount(), 1u);
    a.Reset();
    EXPECT_EQ(g_destroyed, 1);

    // An uncounted (member or local) object outlives every handle.
    {
        TestLeft keeper;
        // Must come before the first handle. Otherwise the first h to go would take the count to
        // zero and delete an object that lives on the stack.
        keeper.SetUncounted();
        for (int i = 0; i < 3; ++i) {
            MDynPtr<TestLeft> h;
            h.Share(&keeper);
        }
        EXPECT_EQ(keeper.RefCount(), MDynBase::kUncounted);
        EXPECT_EQ(g_destroyed, 1);
    }
    EXPECT_EQ(g_destroyed, 2) << "destroyed by its own scope only";
}
