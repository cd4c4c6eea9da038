/*
 * Two complete program objects share one archive file within a single process, so a test can see
 * one window react to what the other writes. The fixture's program is the first, and OtherWindow
 * adds a second with its own prompts and settings. News of a change arrives through the event
 * loop, so a row count is awaited with WaitFor before cells are read, while NamesOnDisk looks at
 * the file itself. The last test checks only which path is watched.
 */
#include "ui/CArchiveWatcher.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QStatusBar>
#include <functional>

#include "UiTest.h"
#include "archive/CDocVnx.h"
#include "ui/CMainFrame.h"
#include "ui/CViewVnx.h"
#include "ui/FCChkListCtrl.h"

namespace {

// Runs the event loop until `done` or `ms` have passed.
bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more, so a condition met by the last round of events counts even if the time has
    // run out.
    return done();
}

// Reads the file through a fresh archive object, so the answer owes nothing to either window's
// memory; sorting makes it independent of the order in the file.
std::vector<std::string> NamesOnDisk(const std::string& archive) {
    CVnxArchive a;
    EXPECT_GE(a.OpenArchive(archive), 0);
    std::vector<std::string> names;
    for (const PartEntry& e : a.Parts()) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
}

// A second program on the same archive: a window of its own, with prompts and settings of
// its own.
struct OtherWindow {
    explicit OtherWindow(const std::string& archive) {
        prompter.yesNoAnswers = {true};
        doc = app.OpenOrCreateArchive(archive, CTrivaultApp::OpenMode::kOpenExisting);
    }
    CMainFrame& Frame() { return *static_cast<CMainFrame*>(app.MainFrame()); }
    ScriptedPrompter prompter;
    MemorySettings settings;
    RecordingStatusSink status;
    CQtDesktop desktop{&settings, &status};
    NoAutomationHost automation;
    // Declared after the objects it gets pointers to: members are built in this order and
    // destroyed in reverse, so these outlive the program.
    CTrivaultApp app{{&prompter, &status, &settings, &desktop, &automation, ""}};
    CDocVnx* doc = nullptr;
};

class WatcherTest : public ::testing::Test, public UiFixture {};

TEST_F(WatcherTest, TwoWindowsOnOneArchiveFollowEachOtherAndNeitherWritesOverTheOther) {
    for (const char* name : {"a.stl", "b.stl", "x.stl"}) WriteTetrahedron(dir / name);
    const std::string archive = P("shared.vnx");
    CDocVnx* doc = OpenNewArchive("shared.vnx");
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(doc->AddFiles({P("a.stl"), P("b.stl")}));
    auto* frame = static_cast<CMainFrame*>(app->MainFrame());
    FCChkListCtrl& list = frame->View().List();
    ASSERT_EQ(list.GetRowCount(), 2);

    OtherWindow other(archive);
    ASSERT_NE(other.doc, nullptr);
    ASSERT_EQ(other.Frame().View().List().GetRowCount(), 2);
    ASSERT_TRUE(other.doc->AddFiles({P("x.stl")}));

    // The first window reads the file again: list, totals and status line follow.
    ASSERT_TRUE(WaitFor([&] { return list.GetRowCount() == 3; }));
    EXPECT_EQ(frame->View().List().GetCell(2, CViewVnx::kName).text.toStdString(), "x");
    // Three tetrahedra of 4 triangles each.
    EXPECT_EQ(frame->TrianglesPane().text().toStdString(), "Total triangles: 12");
    EXPECT_EQ(frame->statusBar()->currentMessage().toStdString(),
              archive + " was changed by another program and has been read again");
    // Its own save is no change of another program's: the second window follows it, and
    // the first does not read again what it wrote.
    prompter.yesNoAnswers = {true};
    // The rows are a, b and x. Removing row 0 must leave x, which the other window added, in the
    // file.
    list.SetRowSelected(0, true);
    frame->Action(CMainFrame::kRemove)->trigger();
    EXPECT_EQ(NamesOnDisk(archive), (std::vector<std::string>{"b", "x"}));
    FCChkListCtrl& otherList = other.Frame().View().List();
    ASSERT_TRUE(WaitFor([&] { return otherList.GetRowCount() == 2; }));
    EXPECT_EQ(otherList.GetCell(0, CViewVnx::kName).text.toStdString(), "b");
    status.texts.clear();
    QCoreApplication::processEvents();
    // The condition never holds, so this just runs events for three settling times, in which a
    // late message would turn up.
    WaitFor([] { return false; }, 3 * CArchiveWatcher::kSettleMilliseconds);
    for (const std::string& text : status.texts)
        EXPECT_EQ(text.find("changed by another program"), std::string::npos) << text;
    EXPECT_EQ(prompter.Unanswered(), 0);
}

TEST_F(WatcherTest, FollowsTheDocumentsPathAndNothingWhileUntitled) {
    app->ShowMainWindow(true);
    auto* frame = static_cast<CMainFrame*>(app->MainFrame());
    EXPECT_TRUE(frame->Watcher().WatchedPath().empty());
    ASSERT_NE(OpenNewArchive("first.vnx"), nullptr);
    EXPECT_EQ(frame->Watcher().WatchedPath(), P("first.vnx"));
    app->OnFileClose();
    EXPECT_TRUE(frame->Watcher().WatchedPath().empty());
}

}  // namespace
