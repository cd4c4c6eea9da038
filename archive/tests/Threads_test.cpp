// Archive models on threads of their own at once: what one model does must not reach the
// other's state through the process (identities, the default axis, the preview background,
// progress).

#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "ArchiveTestUtil.h"
#include "testsupport/IndexedArchive.h"

using namespace archivetest;

namespace {

using ArchiveThreadsTest = ArchiveTest;

// Each thread makes, saves and opens archives of its own, over and over, in step with the
// other so that both are always at work at once.
TEST_F(ArchiveThreadsTest, TwoModelsOnTwoThreadsSaveAndReadTheirOwnParts) {
    const std::string indexed = PathOf("indexed.vnx");
    ASSERT_EQ(testsupport::WriteIndexedArchive(indexed, 12, m_dir), "");
    constexpr int kThreads = 3, kRounds = 30;
    std::barrier together(kThreads);
    const auto work = [&](int t) {
        const std::string stl = WriteStl("part" + std::to_string(t) + ".stl", 40 + t);
        const std::string saved = PathOf("saved" + std::to_string(t) + ".vnx");
        for (int round = 0; round < kRounds; ++round) {
            together.arrive_and_wait();
            {
                CVnxArchive model;
                model.ResetScene();
                ASSERT_EQ(model.OpenArchive(indexed), 0);
                ASSERT_EQ(model.AddStl(stl), 0);
                ASSERT_EQ(model.SaveArchive(saved), 0);
            }
            CVnxArchive reread;
            ASSERT_EQ(reread.OpenArchive(saved), 0);
            ASSERT_EQ(reread.Parts().size(), 13u);
            uint64_t triangles = 0;
            for (const PartEntry& part : reread.Parts()) triangles += part.triangles;
            uint64_t want = uint64_t(40 + t);
            for (int k = 0; k < 12; ++k) want += uint64_t(testsupport::IndexedArchivePartFacets(k));
            EXPECT_EQ(triangles, want);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 1; t < kThreads; ++t) threads.emplace_back(work, t);
    work(0);
    for (std::thread& t : threads) t.join();
}

}  // namespace
