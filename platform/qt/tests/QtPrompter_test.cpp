/*
 * Checks the text conversions for dialogs, which need no application object, and the status sink
 * on a real status bar. No translation is loaded, so the English texts are expected back.
 */
#include "platform/QtPrompter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QStatusBar>

namespace {

TEST(QtPrompter, ConvertsTheProgramsFiltersToDialogFilters) {
    struct Case {
        const char* filter;
        const char* expected;
    };
    // Covers several entries, a single one, a pattern that has no upper case form, and the empty
    // filter.
    const Case cases[] = {
        {"Partscope files (*.stl;*.vnx)|*.stl;*.vnx|STL files (*.stl)|*.stl|VNX files "
         "(*.vnx)|*.vnx||",
         "Partscope files (*.stl *.STL *.vnx *.VNX);;STL files (*.stl *.STL);;VNX files (*.vnx "
         "*.VNX)"},
        {"VNX files (*.vnx)|*.vnx||", "VNX files (*.vnx *.VNX)"},
        {"All|*||", "All (*)"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(ToQtFileFilter(c.filter).toStdString(), c.expected);
    }
    EXPECT_EQ(ToDialogText("Unsupported file type\r\nFile: a.txt").toStdString(),
              "Unsupported file type\nFile: a.txt");
}

TEST(QtStatusSink, ShowsReadyForNoTextAndNestsTheWaitCursor) {
    int argc = 1;
    char name[] = "platform_qt_tests";
    char* argv[] = {name, nullptr};
    // Has to be set before QApplication is created, which picks its platform then; "offscreen"
    // lets the test run without a display, and a choice already made in the environment is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStatusBar bar;
    QtStatusSink sink;
    sink.SetStatusText("Adding /tmp/a.stl");  // before a bar is attached: goes nowhere
    sink.Attach(&bar);
    sink.SetStatusText("Adding /tmp/a.stl");
    EXPECT_EQ(bar.currentMessage().toStdString(), "Adding /tmp/a.stl");
    sink.SetStatusText("");
    EXPECT_EQ(bar.currentMessage().toStdString(), "Ready");

    sink.BeginWait();
    sink.BeginWait();
    sink.EndWait();
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // The second of two ends for two begins, so only now is the cursor restored.
    sink.EndWait();
    sink.EndWait();  // one too many is ignored
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
