#include "mesh/MStlProgress.h"

#include <gtest/gtest.h>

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
    }
    void ProgressEnded(int level) override { log.push_back("end " + std::to_string(level)); }
    void ProgressCaption(int level, const char* caption) override {
        log.push_back("caption " + std::to_string(level) + " '" + caption + "'");
    }
    std::vector<std::string> log;
    std::vector<int> percents;
};

using Log = std::vector<std::string>;

// The reporter is process-wide and remembers its last report across phases, so each test
// starts from a report no test expects and leaves no phase or sink behind.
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

TEST_F(MStlProgress, IsolatedTasksReachNoSinkAndLeaveTheReportingThreadsPhasesAlone) {
    ProgressSetSink(0, &outer);
    ProgressBegin(0.0, 4.0, "Adding");
    ProgressStep();  // 25
    // Tasks of a batch, on other threads and on this one, each with phases of their own.
    const auto task = [] {
        MProgressIsolation isolated;
        ProgressBegin(0.0, 10.0, "Reading");
        for (int i = 0; i < 10; ++i) ProgressStep();
        EXPECT_EQ(ProgressDepth(), 1);
        ProgressEnd();
    };
    std::thread a(task), b(task);
    task();
    a.join();
    b.join();
    EXPECT_EQ(ProgressDepth(), 1);
    ProgressStep();  // 50: the batch's own phase goes on where it was
    ProgressEnd();
    EXPECT_EQ(outer.log, (Log{"begin 0", "caption 0 'Adding'", "pct 0 25", "pct 0 50", "end 0"}));
}

}  // namespace
