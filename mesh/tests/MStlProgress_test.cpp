#include "mesh/MStlProgress.h"

#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

namespace {

// Writes every notification as one line: "begin 0", "pct 1 63", "end 2", "caption 0 'x'".
class Recorder : public MProgressSink {
public:
    void ProgressBegun(int level) override { log.push_back("begin " + std::to_string(level)); }
    void ProgressPercent(int level, int percent) override {
        log.push_back("pct " + std::to_string(level) + " " + std::to_string(percent));
        percents.push_back(percent);
        threads.push_back(std::this_thread::get_id());
    }
    void ProgressEnded(int level) override { log.push_back("end " + std::to_string(level)); }
    void ProgressCaption(int level, const char* caption) override {
        log.push_back("caption " + std::to_string(level) + " '" + caption + "'");
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<std::string> log;
    std::vector<int> percents;
    std::vector<std::thread::id> threads;  // where each caption was sent
};

using Log = std::vector<std::string>;

// The thread's context remembers its last report across phases, so each test starts from a
// report no test expects and leaves no phase or sink behind.
class MStlProgress : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ProgressDepth(), 0);
        Recorder primer;
        ProgressSetSink(0, &primer);
        ProgressBegin(0.0, 1.0);
        ProgressSetPosition(-1.0);
        ProgressEnd();
        ProgressSetSink(0, nullptr);
    }
    void TearDown() override {
        while (ProgressDepth() > 0) ProgressEnd();
        for (int level = 0; level < kProgressLevels; ++level) ProgressSetSink(level, nullptr);
    }
    Recorder outer;
    Recorder inner;
};

TEST_F(MStlProgress, SendsToTheSinkOfTheNearestLevelAndFallsBackWhenItEnds) {
    ProgressSetSink(0, &outer);
    ProgressSetSink(2, &inner);  // level 1 has none: its reports go to level 0's sink

    ProgressBegin(0.0, 2.0, "Saving");
    ProgressStep();           // 1 of 2
    ProgressBegin(0.0, 4.0);  // no caption, not the only phase: none sent
    ProgressStep();           // 50 + 1/4 of the outer unit of 50
    ProgressBegin(0.0, 1.0, "Compressing STL");
    ProgressSetPosition(0.5);  // level 2 has its own sink: a bar of its own
    ProgressEnd();
    ProgressStep();  // back on level 0's sink
    ProgressEnd();   // level 1 has no sink: no end message
    ProgressEnd();

    EXPECT_EQ(outer.log,
              (Log{"begin 0", "caption 0 'Saving'", "pct 0 50", "pct 1 63", "pct 1 75", "end 0"}));
    EXPECT_EQ(inner.log, (Log{"begin 2", "caption 2 'Compressing STL'", "pct 2 50", "end 2"}));
    EXPECT_EQ(ProgressDepth(), 0);
}

TEST_F(MStlProgress, CaptionsAndALevelChangeGoToTheOuterSink) {
    ProgressSetSink(0, &outer);
    ProgressBegin(0.0, 4.0);  // the only phase and no caption: the default, empty, is sent
    ProgressStep();
    ProgressBegin(0.0, 2.0, "Compressing STL");
    ProgressStep();
    ProgressStep();
    ProgressBegin(0.0, 1.0);
    // Levels 2 and 1 have no sink, so moving between them with the percentage unchanged
    // sends nothing.
    ProgressSetPosition(0.0);
    ProgressEnd();
    ProgressStep(0.0);
    ProgressEnd();
    // The same percentage as the last one sent, but now from a level with a sink.
    ProgressStep();
    ProgressEnd();

    EXPECT_EQ(outer.log, (Log{"begin 0", "caption 0 ''", "pct 0 25", "caption 1 'Compressing STL'",
                              "pct 1 38", "pct 1 50", "pct 0 50", "end 0"}));
}

TEST_F(MStlProgress, SpanIsOneWhenLowEqualsHigh) {
    ProgressSetSink(0, &outer);
    struct Case {
        double low, high, position;
        int percent;
    };
    const Case kCases[] = {{5.0, 5.0, 0.25, 25}, {0.0, 0.0, 1.0, 100}, {10.0, 0.0, 5.0, 50}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.high);
        outer.percents.clear();
        ProgressBegin(c.low, c.high);
        ProgressSetPosition(c.position);
        ProgressEnd();
        EXPECT_EQ(outer.percents, std::vector<int>{c.percent});
    }
}

TEST_F(MStlProgress, SendsEachWholePercentOnceOverManySmallSteps) {
    ProgressSetSink(0, &outer);
    ProgressBegin(0.0, 1000.0);
    for (int i = 0; i < 1000; ++i) ProgressStep();
    ProgressEnd();

    std::vector<int> want;
    for (int p = 0; p <= 100; ++p) want.push_back(p);
    EXPECT_EQ(outer.percents, want);
}

TEST_F(MStlProgress, NestedPhaseMovesTheOuterBarByOneUnitAtMost) {
    ProgressSetSink(0, &outer);
    ProgressBegin(0.0, 10.0);
    ProgressSetPosition(3.0);
    outer.percents.clear();
    ProgressBegin(0.0, 7.0);
    for (int i = 0; i < 7; ++i) ProgressStep();
    ProgressEnd();
    const std::vector<int> nested = outer.percents;
    ProgressStep();
    ProgressEnd();

    ASSERT_FALSE(nested.empty());
    for (size_t i = 0; i < nested.size(); ++i) {
        EXPECT_GT(nested[i], 30);
        EXPECT_LE(nested[i], 40);
        if (i > 0) {
            EXPECT_GT(nested[i], nested[i - 1]);
        }
    }
    EXPECT_EQ(nested.back(), 40);
    EXPECT_EQ(outer.percents.back(), 40);  // the outer step lands where the nested phase ended
}

TEST_F(MStlProgress, EndingWithNothingRunningDoesNothing) {
    ProgressSetSink(0, &outer);
    ProgressEnd();
    EXPECT_TRUE(ProgressStep());
    EXPECT_TRUE(ProgressSetPosition(3.0));
    EXPECT_EQ(ProgressDepth(), 0);
    EXPECT_TRUE(outer.log.empty());

    ProgressBegin(0.0, 1.0);
    ProgressEnd();
    EXPECT_EQ(outer.log, (Log{"begin 0", "caption 0 ''", "end 0"}));
}

TEST_F(MStlProgress, NestingDeeperThanTheLevelTableStaysBalanced) {
    ProgressSetSink(0, &outer);
    const int depth = kProgressLevels + 3;
    for (int i = 0; i < depth; ++i) {
        ProgressBegin(0.0, 2.0, "deep");
        ProgressStep();
    }
    EXPECT_EQ(ProgressDepth(), depth);
    for (int i = 0; i < depth; ++i) ProgressEnd();
    EXPECT_EQ(ProgressDepth(), 0);
    ASSERT_FALSE(outer.log.empty());
    EXPECT_EQ(outer.log.back(), "end 0");
    // Only the ten registered levels report.
    for (const std::string& line : outer.log) EXPECT_EQ(line.find("-1"), std::string::npos) << line;
}

TEST_F(MStlProgress, TasksOfOtherContextsReachNoSinkAndLeaveTheReportingThreadsPhasesAlone) {
    ProgressSetSink(0, &outer);
    ProgressBegin(0.0, 4.0, "Adding");
    ProgressStep();  // 25
    // Tasks of a batch, each with phases of its own: on other threads, each in the thread's
    // own context, and on this one in a context made for it.
    const auto task = [] {
        ProgressBegin(0.0, 10.0, "Reading");
        for (int i = 0; i < 10; ++i) ProgressStep();
        EXPECT_EQ(ProgressDepth(), 1);
        ProgressEnd();
    };
    std::thread a(task), b(task);
    {
        MProgressContext own;
        MProgressScope scope(own);
        task();
    }
    a.join();
    b.join();
    EXPECT_EQ(ProgressDepth(), 1);
    ProgressStep();  // 50: the batch's own phase goes on where it was
    ProgressEnd();
    EXPECT_EQ(outer.log, (Log{"begin 0", "caption 0 'Adding'", "pct 0 25", "pct 0 50", "end 0"}));
}

TEST_F(MStlProgress, ThreadsReportingAtOnceKeepTheirOwnPhasesAndSinks) {
    // Both threads hold open phases at every step of the other.
    std::barrier together(2);
    const auto run = [&](Recorder& sink) {
        ProgressSetSink(0, &sink);
        ProgressBegin(0.0, 2.0, "Reading");
        together.arrive_and_wait();
        ProgressStep();  // 50
        together.arrive_and_wait();
        ProgressBegin(0.0, 4.0);
        ProgressStep();  // 50 + a quarter of the outer unit
        together.arrive_and_wait();
        EXPECT_EQ(ProgressDepth(), 2);
        ProgressEnd();
        together.arrive_and_wait();
        ProgressStep();  // 100
        ProgressEnd();
        ProgressSetSink(0, nullptr);
    };
    Recorder other;
    std::thread beside([&] { run(other); });
    const std::thread::id besideId = beside.get_id();
    run(outer);
    beside.join();

    const Log want{"begin 0", "caption 0 'Reading'", "pct 0 50", "pct 1 63", "pct 0 100", "end 0"};
    EXPECT_EQ(outer.log, want);
    EXPECT_EQ(other.log, want);
    for (const std::thread::id id : outer.threads) EXPECT_EQ(id, std::this_thread::get_id());
    for (const std::thread::id id : other.threads) EXPECT_EQ(id, besideId);
    EXPECT_EQ(ProgressDepth(), 0);
}

TEST_F(MStlProgress, SlicesAddUpInTheirPhaseOnlyOnItsThread) {
    ProgressSetSink(0, &outer);
    ProgressBegin(0.0, 4.0, "Adding");
    ProgressStep();  // 25
    {
        // Two slices over the next two units: one unit each.
        MProgressSlices slices(2, 2.0);
        std::thread beside([&] {
            MProgressSlices::Slice slice(slices);
            EXPECT_EQ(ProgressDepth(), 0);
            ProgressBegin(0.0, 10.0, "Reading");
            for (int i = 0; i < 10; ++i) ProgressStep();
            ProgressEnd();
        });
        beside.join();  // whole, but not shown from that thread
        EXPECT_EQ(outer.percents, std::vector<int>{25});

        MProgressSlices::Slice slice(slices);
        ProgressBegin(0.0, 2.0, "Coding");  // a slice's caption stays with it
        ProgressStep();                     // 25 + one unit + half a unit: 62.5
        ProgressBegin(0.0, 1.0);
        ProgressSetPosition(0.5);  // three quarters of the slice: 68.75
        ProgressEnd();
        ProgressStep();  // 75
        ProgressEnd();
        EXPECT_EQ(ProgressDepth(), 0);
    }
    EXPECT_EQ(ProgressDepth(), 1);
    ProgressStep(2.0);  // the phase itself moves on past the slices: still 75
    ProgressEnd();
    EXPECT_EQ(outer.log, (Log{"begin 0", "caption 0 'Adding'", "pct 0 25", "pct 0 63", "pct 0 69",
                              "pct 0 75", "end 0"}));
    for (const std::thread::id id : outer.threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(MStlProgress, ASliceThatEndsEarlyOrGoesBackShowsItsFurthestAndThenWhole) {
    ProgressSetSink(0, &outer);
    ProgressBegin(0.0, 1.0);
    {
        MProgressSlices slices(1, 1.0);
        {
            MProgressSlices::Slice slice(slices);
            ProgressBegin(0.0, 4.0);
            ProgressStep();  // 25
            ProgressEnd();
            ProgressBegin(0.0, 4.0);  // a second phase of the slice starts from 0 again
            ProgressStep();
            ProgressEnd();
        }  // ended: whole
    }
    ProgressEnd();
    EXPECT_EQ(outer.percents, (std::vector<int>{25, 100}));
}

}  // namespace
