// What the object model shares across the process (the table of identities, the list of
// objects without dependents, the pool of section points), used by two threads at once, as by
// two documents open on two threads.

#include <gtest/gtest.h>

#include <barrier>
#include <functional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "docmodel/IVSection.h"
#include "docmodel/MDependency.h"
#include "docmodel/MDynClass.h"
#include "docmodel/MUID.h"

namespace {

constexpr int kThreads = 4;

// Runs work(t) on kThreads threads, started together.
void OnThreads(const std::function<void(int)>& work) {
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            work(t);
        });
    for (std::thread& thread : threads) thread.join();
}

MDynPtr<MDependency> NewDependency() {
    return MDynPtrCast<MDependency>(CreateObject(MDependency::StaticClass()));
}

TEST(DocumentStateOnThreads, ObjectsWithoutDependentsComeAndGoOnEveryThread) {
    const size_t before = MDependency::WithoutDependents().size();
    OnThreads([](int) {
        for (int round = 0; round < 2000; ++round) {
            MDynPtr<MDependency> mesh = NewDependency(), section = NewDependency();
            section->AddInput(mesh.Get());  // the mesh leaves the list
            section->ClearInputs();         // and joins it again
        }
    });
    EXPECT_EQ(MDependency::WithoutDependents().size(), before);
}

TEST(DocumentStateOnThreads, IdentitiesTakenOnEveryThreadAreDistinctAndFound) {
    constexpr int kObjects = 2000;
    const size_t before = MUIDTable::Global().Size();
    std::vector<std::vector<MDynPtr<MDependency>>> made(kThreads);
    OnThreads([&](int t) {
        for (int i = 0; i < kObjects; ++i) {
            made[size_t(t)].push_back(NewDependency());
            made[size_t(t)].back()->GetIdentity();
            if (i % 3 == 0) made[size_t(t)].pop_back();  // leaves the table meanwhile
        }
    });
    std::set<std::pair<uint32_t, uint32_t>> ids;
    size_t live = 0;
    for (const auto& objects : made)
        for (const MDynPtr<MDependency>& o : objects) {
            const MUIDWords id = o->Identity();
            ids.insert({id.word1, id.word2});
            EXPECT_EQ(MUID::FindIdentified(id, MDependency::StaticClass()), o.Get());
            ++live;
        }
    EXPECT_EQ(ids.size(), live);
    EXPECT_EQ(MUIDTable::Global().Size(), before + live);
}

TEST(DocumentStateOnThreads, SectionPointsTakenOnEveryThreadStayTheirs) {
    OnThreads([](int t) {
        for (int round = 0; round < 200; ++round) {
            IVSectionPolyline line;
            for (int i = 0; i < 150; ++i) line.Append(float(t), float(i), float(round));
            line.RemoveLast();
            const std::vector<std::array<float, 3>> points = line.Points();
            ASSERT_EQ(points.size(), 149u);
            for (int i = 0; i < 149; ++i)
                ASSERT_EQ(points[size_t(i)],
                          (std::array<float, 3>{float(t), float(i), float(round)}));
        }
    });
}

}  // namespace
