/*
 * The main window runs inside the test process and is worked as a user works it, with keys, menu
 * actions, drops and answers to dialogs. UiFixture brings the program with a scripted prompter and
 * settings in memory. Results are read from the widgets, from the recorded messages and from the
 * archive file opened afresh. A command that opens a modal dialog returns only when the dialog is
 * closed, so its answer is set up on a timer beforehand. Placement, the progress label, the about
 * box and the translated texts are tested without the main window.
 */
#include "ui/CMainFrame.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>
#include <QTranslator>
#include <QUrl>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

#include "UiTest.h"
#include "app/AppTexts.h"
#include "app/CDesktopIntegration.h"
#include "app/CRecentFiles.h"
#include "app/SettingsFile.h"
#include "archive/CDocVnx.h"
#include "archive/PartFigures.h"
#include "platform/ProgramTexts.h"
#include "ui/CAboutDlg.h"
#include "ui/CExtractDlg.h"
#include "ui/CHelpWindow.h"
#include "ui/CPartView.h"
#include "ui/CPreviewBar.h"
#include "ui/CPropertiesDlg.h"
#include "ui/CStatusProgress.h"
#include "ui/CViewVnx.h"
#include "ui/FCChkListCtrl.h"
#include "ui/MainFramePlacement.h"

namespace fs = std::filesystem;

namespace {

class FrameTest : public ::testing::Test, public UiFixture {
protected:
    // Asks the program each time, since some tests replace app and with it the window.
    CMainFrame* Frame() { return static_cast<CMainFrame*>(app->MainFrame()); }
    CMainFrame* ShowUntitled() {
        app->ShowMainWindow(true);
        return Frame();
    }
};

TEST(MainFramePlacement, KeepsTwoCaptionsOnTheWorkAreaAndNothingLeftOrAboveIt) {
    const QRect work(0, 0, 1000, 800);
    const int caption = 20, border = 4;
    struct Case {
        const char* why;
        QRect stored;
        QPoint expected;
    };
    // The left edge may go no further right than 1000 - 2 * 20 - 4 = 956, so 1200 becomes 956. The
    // top may go no lower than 800 - 20 - 4 = 776, so 900 becomes 776. Negative positions are
    // moved to the area's own edge.
    const Case cases[] = {
        {"inside stays", QRect(100, 50, 400, 300), QPoint(100, 50)},
        {"beyond the right edge", QRect(1200, 50, 400, 300), QPoint(1000 - 2 * 20 - 4, 50)},
        {"beyond the bottom edge", QRect(100, 900, 400, 300), QPoint(100, 800 - 20 - 4)},
        {"left of the work area", QRect(-500, 50, 400, 300), QPoint(0, 50)},
        {"above the work area", QRect(100, -90, 400, 300), QPoint(100, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const QRect kept = KeepOnWorkArea(c.stored, work, caption, border);
        EXPECT_EQ(kept.topLeft(), c.expected);
        // Only the position changes, even for a window that still reaches past the edge; fitting
        // the size as well is FitOnWorkArea's work.
        EXPECT_EQ(kept.size(), c.stored.size());
    }
    // A work area beside a panel: the limits are its own, not the screen's.
    EXPECT_EQ(KeepOnWorkArea(QRect(2000, 0, 100, 100), QRect(200, 0, 800, 600), 20, 4).left(),
              1000 - 44);
}

TEST(MainFramePlacement, RecordIsExactlySeventeenLittleEndianBytes) {
    MainFramePlacement placement;
    placement.showState = MainFramePlacement::kMaximised;
    placement.normal = QRect(QPoint(-8, 10), QSize(300, 200));
    const std::vector<uint8_t> record = placement.Encode();
    // One byte of state and four 32-bit numbers make 1 + 4 * 4 = 17 bytes: left -8 (f8 ff ff ff),
    // top 10, right -8 + 300 = 292 (0x124, so 24 01) and bottom 10 + 200 = 210. Right and bottom
    // lie one past the last pixel, unlike QRect::right(), which would give 291.
    EXPECT_EQ(record, (std::vector<uint8_t>{3, 0xf8, 0xff, 0xff, 0xff, 10, 0, 0, 0, 0x24, 1, 0, 0,
                                            210, 0, 0, 0}));
    const auto back = MainFramePlacement::Decode(record);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->normal, placement.normal);
    // Empty, one byte short and one byte long: the length alone makes Decode refuse the record.
    for (size_t size : {0u, 16u, 18u}) {
        std::vector<uint8_t> other = record;
        other.resize(size);
        EXPECT_FALSE(MainFramePlacement::Decode(other).has_value()) << size;
    }
}

TEST_F(FrameTest, StoredPlacementIsUsedOnlyWhenItIsSeventeenBytes) {
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    MainFramePlacement stored;
    // Lies on the work area, so no correction moves it and equal geometry means that the record
    // was used.
    stored.normal = QRect(work.topLeft() + QPoint(30, 40), QSize(500, 350));
    struct Case {
        size_t size;
        uint8_t showState;
        bool used;
        uint8_t startState;
    };
    // A record of the wrong length is ignored, and the window starts in state 1. With the right
    // length, states 1 and 3 are taken over and 2 becomes 1.
    const Case cases[] = {
        {16, 1, false, 1}, {18, 1, false, 1},
        {17, 1, true, 1},  {17, 2, true, 1},  // a minimised window starts normal
        {17, 3, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, state " << int(c.showState));
        stored.showState = c.showState;
        std::vector<uint8_t> record = stored.Encode();
        record.resize(c.size);
        settings.SetBinary("MainFramePos", record);
        // A new program for each case, because the stored placement is read when the window is
        // made. The settings belong to the fixture and carry the record across.
        app = std::make_unique<CTrivaultApp>(
            CTrivaultApp::Services{&prompter, &status, &settings, &desktop, &automation, ""});
        ASSERT_NE(app->OpenDocumentFile(nullptr), nullptr);
        // One comparison serves both outcomes: a refused record must leave the window somewhere
        // other than the stored place.
        EXPECT_EQ(Frame()->geometry() == stored.normal, c.used);
        EXPECT_EQ(Frame()->InitialShowState(), c.startState);
    }
}

TEST_F(FrameTest, ClosingTheWindowStoresItsPlacementAndEndsTheProgram) {
    CMainFrame* frame = ShowUntitled();
    frame->setGeometry(QRect(60, 70, 640, 480));
    EXPECT_TRUE(frame->close());
    // Closing has to write a record of the one length that the next start accepts.
    const auto record = settings.GetBinary("MainFramePos", 17);
    ASSERT_TRUE(record.has_value());
    const auto placement = MainFramePlacement::Decode(*record);
    EXPECT_EQ(placement->showState, MainFramePlacement::kNormal);
    EXPECT_EQ(placement->normal, QRect(60, 70, 640, 480));
    EXPECT_FALSE(app->IsMainWindowVisible());
}

TEST_F(FrameTest, MenusAndToolbarCarryTheCommandsInOrder) {
    CMainFrame* frame = ShowUntitled();
    // Each action carries its command number in data(); a separator is noted as 0, so the grouping
    // is checked along with the order.
    std::vector<int> order;
    for (QAction* action : frame->ToolBar().actions())
        order.push_back(action->isSeparator() ? 0 : action->data().toInt());
    // The web button is there only when the build names a home page.
    // No Quit button: closing the window is how a desktop program ends.
    std::vector<int> expected{57600, 57601, 0, 32771, 32772, 0, 32787, 0, 32777, 0, 57670};
    if (!trivault::HelpPageText(trivault::kHelpWebPage).empty()) expected.push_back(32782);
    EXPECT_EQ(order, expected);
    // The button style and icon size are left to the desktop's style, so the test compares them
    // with the style's figures rather than with fixed numbers.
    EXPECT_EQ(frame->ToolBar().toolButtonStyle(), Qt::ToolButtonFollowStyle);
    EXPECT_EQ(frame->ToolBar().iconSize().height(),
              frame->style()->pixelMetric(QStyle::PM_ToolBarIconSize));
    for (QAction* action : frame->ToolBar().actions()) {
        if (!action->isSeparator()) {
            EXPECT_FALSE(action->icon().isNull());
        }
    }
    // The menus in the desktop's words, the keys as its menus name them.
    std::vector<std::string> menus;
    // Each menu becomes one line: its title, a colon and the texts of its items, with separators
    // left out. The ampersands mark the access keys, and a tab divides an item's text from the key
    // shown beside it.
    for (QAction* menu : frame->menuBar()->actions()) {
        QStringList line{menu->text() + QLatin1Char(':')};
        for (QAction* item : menu->menu()->actions())
            if (!item->isSeparator()) line << item->text();
        menus.push_back(line.join(QLatin1Char(' ')).toStdString());
    }
    EXPECT_EQ(menus[0],
              "&File: &New... &Open... Open &Recent &Close &Add Files...\tInsert E&xtract... "
              "Save &View As... &Quit");
    EXPECT_EQ(menus[1],
              "&Edit: &Undo &Redo &Remove\tDelete Re&name Chec&k or Clear &Filter... "
              "P&roperties\tAlt+Enter Prefere&nces...");
    EXPECT_EQ(menus[2], "&View: Open in &New Window Check &Boxes");
    // Compared by its beginning and by the two About items, which leaves open what stands between
    // them.
    EXPECT_EQ(menus[3].rfind("&Help: &Contents &Extracting Parts", 0), 0u) << menus[3];
    EXPECT_NE(menus[3].find("&About Trivault About &Qt"), std::string::npos) << menus[3];
    EXPECT_EQ(menus.size(), 4u) << "no Options menu";
    EXPECT_EQ(frame->Action(CMainFrame::kConfiguration)->shortcut(),
              QKeySequence(QStringLiteral("Ctrl+,")));
    EXPECT_EQ(frame->Action(CMainFrame::kNew)->shortcut(), QKeySequence(QStringLiteral("Ctrl+N")));
    EXPECT_EQ(frame->Action(CMainFrame::kOpen)->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
    // Untitled: nothing to add to and nothing to close.
    EXPECT_FALSE(frame->Action(CMainFrame::kAddFiles)->isEnabled());
    EXPECT_FALSE(frame->Action(CMainFrame::kClose)->isEnabled());
    EXPECT_EQ(frame->windowTitle().toStdString(), "Untitled - Trivault");
    EXPECT_EQ(frame->TrianglesPane().text().toStdString(), "Total triangles: 0");
    EXPECT_EQ(frame->statusBar()->currentMessage().toStdString(), "Ready");
}

// Each command's icon is the desktop theme's where it has one, the program's own otherwise.
TEST_F(FrameTest, IconsComeFromTheThemeAndTheProgramsOwnWhereItHasNone) {
    // The theme has a single icon, document-open. Open must therefore take the theme's, while Add
    // Files, which finds nothing there, must fall back on the program's own.
    const fs::path theme = dir / "icons" / "partial";
    fs::create_directories(theme / "22x22" / "actions");
    testsupport::WriteFile(theme / "index.theme",
                           std::string("[Icon Theme]\nName=partial\nDirectories=22x22/actions\n\n"
                                       "[22x22/actions]\nSize=22\nType=Fixed\n"));
    // One plain colour, so a single pixel of the drawn icon tells where it came from.
    QImage red(22, 22, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(
        QString::fromStdString((theme / "22x22" / "actions" / "document-open.png").string())));
    // The search paths and the theme name hold for the whole process; they are kept here and put
    // back at the end for the tests that follow.
    const QStringList paths = QIcon::themeSearchPaths();
    const QString name = QIcon::themeName();
    // Set before the window is made, so that its actions look their icons up in this theme.
    QIcon::setThemeSearchPaths({QString::fromStdString((dir / "icons").string())});
    QIcon::setThemeName(QStringLiteral("partial"));
    CMainFrame* frame = ShowUntitled();
    const QIcon open = frame->Action(CMainFrame::kOpen)->icon();
    const QIcon add = frame->Action(CMainFrame::kAddFiles)->icon();
    // QIcon::name() gives the theme's name for an icon that came from a theme and is empty for one
    // loaded from a picture.
    EXPECT_EQ(open.name().toStdString(), "document-open") << "the theme's";
    EXPECT_EQ(QColor(open.pixmap(22, 22).toImage().pixel(10, 10)), QColor(Qt::red));
    EXPECT_TRUE(add.name().isEmpty()) << "not the theme's";
    const QImage own = add.pixmap(24, 24).toImage();
    ASSERT_FALSE(own.isNull()) << "the bundled picture is drawn (SVG)";
    // Counts the pixels that aren't fully transparent. A picture that failed to draw would leave
    // the count at 0.
    int ink = 0;
    for (int y = 0; y < own.height(); ++y)
        for (int x = 0; x < own.width(); ++x) ink += qAlpha(own.pixel(x, y)) > 0;
    EXPECT_GT(ink, 20);
    QIcon::setThemeName(name);
    QIcon::setThemeSearchPaths(paths);
}

TEST_F(FrameTest, DroppedFilesGoToTheArchiveInOneCallInOrder) {
    for (const char* name : {"a.stl", "b.stl", "c.stl"}) WriteTetrahedron(dir / name);
    ASSERT_NE(OpenNewArchive("drop.vnx"), nullptr);
    CMainFrame* frame = Frame();
    QMimeData mime;
    // The order c, a, b is neither alphabetical nor that of creation, so sorting on the way would
    // show.
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(P("c.stl"))),
                  QUrl::fromLocalFile(QString::fromStdString(P("a.stl"))),
                  QUrl::fromLocalFile(QString::fromStdString(P("b.stl")))});
    status.texts.clear();
    // DropFiles accepts the files and returns; the adding itself is done from the event loop, in
    // processEvents below.
    ASSERT_TRUE(frame->DropFiles(mime));
    EXPECT_TRUE(status.texts.empty());  // not while the drop is still going on
    QCoreApplication::processEvents();
    std::vector<std::string> adding;
    // "Adding " is seven characters long, so substr(7) leaves the path alone.
    for (const std::string& text : status.texts)
        if (text.rfind("Adding ", 0) == 0) adding.push_back(text.substr(7));
    EXPECT_EQ(adding, (std::vector<std::string>{P("c.stl"), P("a.stl"), P("b.stl")}));
    EXPECT_EQ(app->ActiveDocument()->Archive().Parts().size(), 3u);
    EXPECT_EQ(frame->windowTitle().toStdString(), "drop.vnx - Trivault");
    EXPECT_EQ(prompter.Unanswered(), 0);
}

TEST(CStatusProgress, LabelJoinsCaptionAndDetailOnlyWhenBothAreThere) {
    UiApp();
    QStatusBar bar;
    // Declared after the bar it is placed on, so it is destroyed first. The other way round, the
    // bar would try to delete a child that lives on the stack.
    CStatusProgress progress(&bar);
    struct Case {
        const char* caption;
        const char* detail;
        const char* label;
    };
    const Case cases[] = {
        {"Adding /tmp/a.stl", "", "Adding /tmp/a.stl"},
        {"  Adding /tmp/a.stl ", " Compressing STL ", "Adding /tmp/a.stl: Compressing STL"},
        {"", "Reading", "Reading"},
    };
    // One display serves all the cases, so each caption and detail must fully replace the one
    // before, and an empty detail must take the colon away again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        progress.ShowWithCaption(QString::fromLatin1(c.caption));
        progress.SetDetail(QString::fromLatin1(c.detail));
        EXPECT_EQ(progress.Label().toStdString(), c.label);
        // isVisibleTo() asks whether the display would be seen if the bar were, so the bar needn't
        // be shown. Without a caption the display stays hidden, although the label still has the
        // detail.
        EXPECT_EQ(progress.isVisibleTo(&bar), *c.caption != 0);
    }
}

// The add of a large part: the progress display covers the status bar, follows the work and
// repaints the window while it runs, and is gone afterwards. TRIVAULT_BIG_ADD_TRIANGLES sets
// the size (about 1 000 000 triangles unless it says otherwise).
TEST_F(FrameTest, ALargeAddKeepsTheWindowRepainting) {
    const char* env = std::getenv("TRIVAULT_BIG_ADD_TRIANGLES");
    const long wanted = env ? std::strtol(env, nullptr, 10) : 1000000;
    // A torus has 2 * rings * sides triangles. For 1 000 000 this gives 1000 rings and 1 000 000 /
    // 2000 = 500 sides. The lower limits of 4 and 3 keep a solid shape when the wanted number is
    // tiny or isn't a number at all.
    const int rings = std::max(4, int(std::sqrt(double(wanted))));
    const uint32_t triangles =
        WriteTorus(dir / "big.stl", rings, std::max(3, int(wanted / (2 * rings))));
    CDocVnx* doc = OpenNewArchive("big.vnx");
    ASSERT_NE(doc, nullptr);
    CMainFrame* frame = Frame();
    // The window must be shown, as a hidden one would count no visible steps.
    frame->ShowFrame();
    CStatusProgress& progress = frame->Progress();
    int visibleSteps = 0, lastPosition = -1;
    bool monotonic = true;
    // Stands between the work and the real display: each call is handed on first, and after a
    // percentage the display is looked at in the state that this step left it in.
    struct Watcher : MProgressSink {
        CStatusProgress* inner;
        std::function<void()> check;
        void ProgressBegun(int l) override { inner->ProgressBegun(l); }
        void ProgressPercent(int l, int p) override {
            inner->ProgressPercent(l, p);
            check();
        }
        void ProgressEnded(int l) override { inner->ProgressEnded(l); }
        void ProgressCaption(int l, const char* c) override { inner->ProgressCaption(l, c); }
    } watcher;
    watcher.inner = &progress;
    watcher.check = [&] {
        if (progress.isVisible()) ++visibleSteps;
        if (progress.Position() < lastPosition && progress.Position() != 0) monotonic = false;
        lastPosition = progress.Position();
    };
    ProgressSetSink(0, &watcher);
    // The display may have painted before, so only the difference counts.
    const int repaintsBefore = progress.RepaintCount();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(doc->AddFiles({P("big.stl")}));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The display takes its place again while watcher, a local object, is still there to be
    // replaced.
    ProgressSetSink(0, &progress);
    std::printf("adding %u triangles took %.2f s (%d repaints)\n", triangles, seconds,
                progress.RepaintCount() - repaintsBefore);
    // More than 20 repaints and more than 20 visible steps show that the window was kept alive
    // during the work and not just drawn at its end.
    EXPECT_GT(progress.RepaintCount() - repaintsBefore, 20);
    EXPECT_GT(visibleSteps, 20);
    EXPECT_FALSE(progress.isVisible());
    // The number in the archive must be the one that WriteTorus returned, so no facet was lost on
    // the way.
    EXPECT_EQ(doc->Archive().Parts()[0].triangles, triangles);
    // The warning about the memory Partscope needs comes for more than 400 000 triangles.
    EXPECT_EQ(prompter.shown.size(), triangles > 400000 ? 1u : 0u);
    for (const std::string& text : prompter.shown) std::printf("shown: %s\n", text.c_str());
}

// Pictures of the window for a person to look at: the list with parts, the small preview of the
// selected part and the 3-D view of it.
TEST_F(FrameTest, ScreenshotsOfTheWindowWithParts) {
    std::vector<std::string> parts;
    const fs::path corpus = testsupport::CorpusDir();
    for (const char* name :
         {"torus_solidhdr.stl", "rear_case.stl", "magics_colour.stl", "wuson.stl"})
        if (fs::exists(corpus / name)) parts.push_back((corpus / name).string());
    // The corpus is optional. Without it the samples made by the build are used, and with neither
    // the test is skipped rather than failed.
    if (parts.empty()) {
        const fs::path samples = fs::path(TRIVAULT_BINARY_DIR) / "cli" / "samples";
        for (const char* name : {"gear.stl", "bracket.stl", "ring.stl", "two_shells.stl"})
            if (fs::exists(samples / name)) parts.push_back((samples / name).string());
    }
    if (parts.empty()) GTEST_SKIP() << "neither the corpus nor the bundled samples are there";

    CDocVnx* doc = OpenNewArchive("screens.vnx");
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(doc->AddFiles(parts));
    CMainFrame* frame = Frame();
    frame->resize(760, 420);
    frame->ShowFrame();
    frame->View().List().SetRowSelected(1, true);
    // Lets the change of selection reach the small preview before its state is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(frame->SmallPreview().State(), CPreviewBar::kImage);
    frame->Action(CMainFrame::kPreview)->trigger();
    QCoreApplication::processEvents();
    ASSERT_TRUE(frame->PartView().HasPart());

    const QImage window = frame->grab().toImage();
    const QImage small = frame->SmallPreview().grab().toImage();
    const QImage large = frame->PartView().Canvas().grab().toImage();
    WriteReviewPicture(window, "trivault_main_window.png");
    WriteReviewPicture(small, "trivault_small_preview.png");
    WriteReviewPicture(frame->PartView().grab().toImage(), "trivault_large_preview.png");
    EXPECT_EQ(small.size(), QSize(67, 67));
    // The previews are pictures, not the pane's face colour.
    const QColor face = frame->palette().color(QPalette::Button);
    // Looks at one pixel in each 8 by 8 block and counts those that differ from the pane's face
    // colour. A canvas that was only filled with that colour would give 0.
    int painted = 0;
    for (int y = 0; y < large.height(); y += 8)
        for (int x = 0; x < large.width(); x += 8) painted += QColor(large.pixel(x, y)) != face;
    EXPECT_GT(painted, 100);
}

TEST(MainFramePlacement, FitOnWorkAreaShrinksAndMovesARectangleWhollyOntoIt) {
    const QRect work(0, 30, 1600, 970);
    struct Case {
        QRect stored, fitted;
    };
    // The work area ends at 1600 to the right and at 30 + 970 = 1000 below. In the third case the
    // height of 1200 is cut to 970 and the left edge moves to 1600 - 1120 = 480. In the fourth the
    // size fits, so only the corner moves: left to 0 and top to 1000 - 300 = 700.
    const Case cases[] = {
        {{100, 100, 800, 600}, {100, 100, 800, 600}},     // fits: kept
        {{0, 0, 2800, 1800}, {0, 30, 1600, 970}},         // a larger screen's: the work area
        {{900, -266, 1120, 1200}, {480, 30, 1120, 970}},  // off the top and the right
        {{-50, 900, 400, 300}, {0, 700, 400, 300}},       // off the left and the bottom
    };
    for (const Case& c : cases) EXPECT_EQ(FitOnWorkArea(c.stored, work), c.fitted) << c.stored.y();
    // On the large area the result is two thirds of it, 1600 * 2 / 3 = 1067 by 1000 * 2 / 3 = 667,
    // rounded. On 800 by 500 the given 840 by 560 doesn't fit, so the whole area is taken.
    EXPECT_EQ(FirstSize(QRect(0, 0, 1600, 1000), QSize(840, 560)), QSize(1067, 667));
    EXPECT_EQ(FirstSize(QRect(0, 0, 800, 500), QSize(840, 560)), QSize(800, 500));
}

// The list and the selected part side by side in one window that fits the screen it opens on,
// at scale 1 and (run again with QT_SCALE_FACTOR=2) at scale 2.
TEST_F(FrameTest, TheWindowIsBuiltAroundThePartAndFitsTheScreen) {
    CDocVnx* doc = OpenNewArchive("around.vnx");
    ASSERT_NE(doc, nullptr);
    WriteTorus(dir / "torus.stl", 48, 24);
    WriteTetrahedron(dir / "tetra.stl");
    ASSERT_TRUE(doc->AddFiles({P("torus.stl"), P("tetra.stl")}));
    CMainFrame* frame = Frame();
    const QRect work = frame->screen()->availableGeometry();
    // Read before ShowFrame(), so it is the size chosen for a first start with no stored
    // placement.
    EXPECT_TRUE(work.contains(frame->geometry())) << "first start: on the screen";
    EXPECT_EQ(frame->size(), FirstSize(work, QSize(840, 560)));
    frame->ShowFrame();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));

    CViewVnx& view = frame->View();
    CPartView& pane = frame->PartPane();
    EXPECT_FALSE(pane.isWindow()) << "a pane of the window, not a window of its own";
    EXPECT_EQ(frame->Splitter().indexOf(&pane), 1);
    EXPECT_FALSE(view.List().HasBackgroundPattern());
    // Looked up by name, so the test doesn't depend on how the list is sorted.
    view.List().SetRowSelected(view.RowOf("torus"), true);
    QCoreApplication::processEvents();
    ASSERT_TRUE(pane.HasPart());
    EXPECT_FALSE(frame->PartView().isVisible()) << "the window of its own waits for its command";
    // The window of its own, larger than the screen, opens wholly on it.
    frame->PartView().resize(work.size() * 2);
    frame->Action(CMainFrame::kPreview)->trigger();
    EXPECT_TRUE(work.contains(frame->PartView().geometry()))
        << frame->PartView().geometry().y() << " " << frame->PartView().geometry().height();
    frame->PartView().hide();
    // 48 rings of 24 sides make 2 * 48 * 24 = 2304 triangles, and a binary STL of them takes 84 +
    // 50 * 2304 = 115 284 bytes. With radii 40 and 12 the box is 2 * (40 + 12) = 104 wide and 2 *
    // 12 = 24 high. The volume is a little under the 113 698 of a smooth torus, because the flat
    // facets cut across its curve.
    EXPECT_EQ(pane.Figures()->text().toStdString(),
              "2 304 triangles, 115 284 bytes, box 104 \u00d7 104 \u00d7 24, volume 112 082.8");

    // The columns fill the list, the name taking the slack, with the boxes shown or hidden.
    FCChkListCtrl& list = view.List();
    // The width actually drawn; a hidden column adds 0.
    const auto filled = [&] {
        int sum = 0;
        for (int i = 0; i < list.GetColumnCount(); ++i) sum += list.ShownColumnWidth(i);
        return sum;
    };
    // The widths that the shown columns have of their own, or the whole viewport if that is wider.
    // So the columns either fill the list exactly or are left at their widths and scrolled.
    const auto wanted = [&] {
        int own = 0;
        for (int i = 0; i < list.GetColumnCount(); ++i)
            own += list.ShownColumnWidth(i) ? list.GetColumnWidth(i) : 0;
        return std::max(own, list.viewport()->width());
    };
    // Leaves 200 pixels to the part and the rest to the list, which gives the name column slack to
    // take up.
    frame->Splitter().setSizes({frame->width() - 200, 200});
    QCoreApplication::processEvents();
    EXPECT_EQ(filled(), wanted());
    // The width a column is drawn with and the one remembered for it are kept apart; otherwise the
    // slack of one window size would stay with the column for good.
    EXPECT_EQ(list.GetColumnWidth(0), 204) << "its own width, without the slack";
    frame->Action(CMainFrame::kShowChecks)->trigger();
    EXPECT_FALSE(view.ChecksShown());
    // The default here is 1, so a setting that was never written would fail the check.
    EXPECT_EQ(settings.GetNumber("ShowCheckBoxes", 1), 0);
    EXPECT_EQ(filled(), wanted());

    // A filter that leaves nothing says so; Esc takes it back.
    view.Filter().setFocus();
    QTest::keyClicks(&view.Filter(), "zzz");
    EXPECT_EQ(view.EmptyText().toStdString(), "No part matches 'zzz'");
    QTest::keyClick(&view.Filter(), Qt::Key_Escape);
    EXPECT_TRUE(view.Filter().text().isEmpty());
    EXPECT_TRUE(view.EmptyText().isEmpty());
    // Selected again so that the pictures below show a part in the pane.
    view.List().SetRowSelected(view.RowOf("torus"), true);
    QCoreApplication::processEvents();

    // For a look at it in Qt's own style and the other one every Qt has, light and dark.
    const QString scale = QString::number(qRound(frame->devicePixelRatioF()));
    // Palette and style belong to the whole application, so both are kept to be put back after the
    // pictures.
    const QPalette light = QApplication::palette();
    QPalette dark(QColor(53, 53, 53), QColor(42, 42, 42));
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        dark.setColor(role, QColor(230, 230, 230));
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::AlternateBase, QColor(45, 45, 45));
    const QString style = QApplication::style()->name();
    for (const QString& look : {QStringLiteral("Fusion"), QStringLiteral("Windows")}) {
        // A style that this Qt doesn't offer is passed over.
        if (!QStyleFactory::keys().contains(look, Qt::CaseInsensitive)) continue;
        QApplication::setStyle(look);
        for (const bool isDark : {false, true}) {
            QApplication::setPalette(isDark ? dark : light);
            // Gives the widgets a chance to take on the new style and palette before they are
            // pictured.
            QCoreApplication::processEvents();
            // The name tells the pictures apart, as in trivault_window_fusion_dark_scale1.png.
            WriteReviewPicture(
                frame->grab().toImage(),
                qPrintable(QStringLiteral("trivault_window_%1_%2_scale%3.png")
                               .arg(look.toLower(),
                                    isDark ? QStringLiteral("dark") : QStringLiteral("light"),
                                    scale)));
        }
    }
    QApplication::setStyle(style);
    QApplication::setPalette(light);

    // Closed and opened again, larger than this screen: it comes back fitted onto it.
    frame->setGeometry(QRect(work.topLeft(), work.size() * 2));
    frame->SavePlacement();
    app->OnAppExit();
    // The settings object belongs to the fixture and outlives the old program; it carries the
    // placement and the hidden boxes into the new one.
    app = std::make_unique<CTrivaultApp>(
        CTrivaultApp::Services{&prompter, &status, &settings, &desktop, &automation, ""});
    app->ShowMainWindow(true);
    // The pointers and references taken above belong to the old program's window, so from here on
    // the window is asked for again.
    const QRect reopened = Frame()->geometry();
    EXPECT_TRUE(work.contains(reopened)) << reopened.x() << "," << reopened.y() << " "
                                         << reopened.width() << "x" << reopened.height();
    EXPECT_FALSE(Frame()->View().ChecksShown()) << "remembered";
}

// Delete asks once and removes; Edit > Undo brings the part back from its kept mesh and Redo
// removes it again, each written at once. Driven by the keys, as a user does.
TEST_F(FrameTest, DeleteRemovesAfterOneQuestionAndTheEditKeysTakeItBackAndAgain) {
    for (const char* name : {"a.stl", "b.stl", "c.stl"}) WriteTetrahedron(dir / name);
    CDocVnx* doc = OpenNewArchive("keys.vnx");
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(doc->AddFiles({P("a.stl"), P("b.stl"), P("c.stl")}));
    fs::remove(dir / "b.stl");  // coming back needs no source
    CMainFrame* frame = Frame();
    frame->ShowFrame();
    // Shortcuts reach only an active window, so the keys below have to wait for this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    FCChkListCtrl& list = frame->View().List();
    list.setFocus();
    list.SetRowSelected(1, true);
    QCoreApplication::processEvents();
    // Opens the file anew at each call, so a step that changed only the list in memory would be
    // caught.
    const auto onDisk = [&] {
        CVnxArchive a;
        EXPECT_GE(a.OpenArchive(P("keys.vnx")), 0);
        return a.Parts().size();
    };

    prompter.questions.clear();
    // Each Delete uses up one scripted answer: first a no, which must change nothing, then a yes.
    prompter.yesNoAnswers = {false};
    QTest::keyClick(&list, Qt::Key_Delete);
    EXPECT_EQ(prompter.questions, (std::vector<std::string>{"Remove b from keys.vnx?"}));
    EXPECT_EQ(onDisk(), 3u) << "declined";
    prompter.yesNoAnswers = {true};
    QTest::keyClick(&list, Qt::Key_Delete);
    EXPECT_EQ(onDisk(), 2u);
    EXPECT_EQ(list.GetRowCount(), 2);
    EXPECT_TRUE(frame->Action(CMainFrame::kUndo)->isEnabled());
    EXPECT_FALSE(frame->Action(CMainFrame::kRedo)->isEnabled());

    QTest::keyClick(&list, Qt::Key_Z, Qt::ControlModifier);
    // Undo has already written the part to the file. It also returns to row 1, its former place,
    // with its 4 triangles, although b.stl was deleted above.
    EXPECT_EQ(onDisk(), 3u);
    ASSERT_EQ(list.GetRowCount(), 3);
    EXPECT_EQ(list.GetCell(1, CViewVnx::kName).text.toStdString(), "b");
    EXPECT_EQ(list.GetCell(1, CViewVnx::kTriangles).text.toStdString(), "4");
    EXPECT_TRUE(frame->Action(CMainFrame::kRedo)->isEnabled());
    // Ctrl+Shift+Z is redo.
    QTest::keyClick(&list, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(onDisk(), 2u);
    EXPECT_EQ(list.GetRowCount(), 2);
    // The two questions are those of the two Delete keys; the prompter had no answer ready for a
    // third.
    EXPECT_EQ(prompter.questions.size(), 2u) << "undo and redo ask nothing";
    EXPECT_EQ(prompter.Unanswered(), 0);
}

// The folder's files by name, with their bytes.
std::map<std::string, std::string> FilesIn(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = testsupport::ReadText(entry.path());
    return files;
}

// The dialog that a command opens, looked at and answered as soon as it is up.
template <class Dialog>
void WhenUp(std::function<void(Dialog&)> answer) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        // Not up yet, or a modal window of another class: look again at the next tick.
        if (!dialog || !dialog->isVisible()) return;
        // Stopped before the answer is given, because answering may run events and the timer would
        // fire a second time. deleteLater() puts off the end of the timer, and with it of this
        // lambda and its captured answer, until the call is over.
        poll->stop();
        poll->deleteLater();
        answer(*dialog);
    });
    poll->start(10);
}

// A file that is there already: Replace, Skip or Cancel, and whether the answer holds for the
// files still to come, each answer as the document's choice.
TEST(QtPrompterReplace, ThreeButtonsAndApplyToAllGiveTheFiveChoices) {
    UiApp();
    struct Case {
        const char* button;
        bool all;
        Choice choice;
    };
    // The tick turns yes and no into their "to all" forms. Cancel stays the same with it, as
    // nothing is left to apply it to.
    const Case cases[] = {
        {"Replace", false, Choice::kYes},   {"Replace", true, Choice::kYesToAll},
        {"Skip", false, Choice::kNo},       {"Skip", true, Choice::kNoToAll},
        {"Cancel", false, Choice::kCancel}, {"Cancel", true, Choice::kCancel},
    };
    QtPrompter prompter;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.button) + (c.all ? " for all" : ""));
        QStringList buttons;
        WhenUp<QMessageBox>([&](QMessageBox& box) {
            // text() returns a copy, so taking out the access key's ampersand leaves the button
            // itself unchanged.
            for (QAbstractButton* b : box.buttons()) buttons << b->text().remove(QLatin1Char('&'));
            ASSERT_NE(box.checkBox(), nullptr);
            EXPECT_EQ(box.checkBox()->text().toStdString(), "&Apply to all");
            box.checkBox()->setChecked(c.all);
            // One picture is enough; the second case is taken because its box is ticked.
            if (&c == &cases[1]) WriteReviewPicture(box.grab().toImage(), "trivault_replace.png");
            for (QAbstractButton* b : box.buttons())
                if (b->text().remove(QLatin1Char('&')) == QLatin1String(c.button)) b->click();
        });
        // Returns once the lambda above has clicked a button, so the choice and the list of
        // buttons are both ready to compare.
        EXPECT_EQ(prompter.AskForEach({MessageIcon::kQuestion,
                                       "The file /p/gear.stl already exists.\n\nDo you want to "
                                       "replace it?",
                                       {}}),
                  c.choice);
        // Sorted, since the desktop's style decides in which order a message box puts its buttons.
        buttons.sort();
        EXPECT_EQ(buttons.join(QLatin1Char(',')).toStdString(), "Cancel,Replace,Skip");
    }
}

// Extract writes the checked parts, as trivault-cli extract writes them: the same names (made
// safe) and the same bytes; Ctrl+E opens the dialog, which remembers its folder.
TEST_F(FrameTest, ExtractWritesTheCheckedPartsAsTheCommandLineDoes) {
    const fs::path samples = fs::path(TRIVAULT_BINARY_DIR) / "cli" / "samples";
    if (!fs::exists(samples / "gear.stl")) GTEST_SKIP() << "no samples";
    CDocVnx* doc = OpenNewArchive("parts.vnx");
    ASSERT_NE(doc, nullptr);
    // The leading dash makes a name that has to be changed for the file, and that a command line
    // could take for an option.
    fs::copy_file(samples / "gear.stl", dir / "-gear.stl");
    ASSERT_TRUE(doc->AddFiles(
        {(samples / "ring.stl").string(), P("-gear.stl"), (samples / "bracket.stl").string()}));
    CMainFrame* frame = Frame();
    frame->ShowFrame();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    CViewVnx& view = frame->View();
    // One part at a time: ToggleChecks works on the selection, so the previous row is deselected
    // first.
    for (const char* name : {"-gear", "ring"}) {
        view.List().DeselectAllRows();
        view.List().SetRowSelected(view.RowOf(name), true);
        view.ToggleChecks();
    }
    view.List().DeselectAllRows();  // with nothing selected, the checks are taken
    QCoreApplication::processEvents();

    const fs::path out = dir / "out";
    QString what;
    // The text is copied out, because the dialog is gone by the time it is compared.
    WhenUp<CExtractDlg>([&](CExtractDlg& dialog) {
        what = dialog.WhatLine().text();
        EXPECT_EQ(dialog.Folder().toStdString(), dir.string()) << "beside the archive at first";
        dialog.FolderEdit().setText(QString::fromStdString(out.string()));
        WriteReviewPicture(dialog.grab().toImage(), "trivault_extract_dialog.png");
        dialog.ExtractButton().click();
    });
    // Comes back only after the dialog has been answered and the parts have been written.
    QTest::keyClick(&view.List(), Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(what.toStdString(), "Write the 2 checked parts into the folder:");
    EXPECT_EQ(settings.GetString("LastExtractFolder", ""), out.string());
    EXPECT_EQ(status.texts.back(), "2 parts written into " + out.string());

    const fs::path cli = dir / "cli";
    // The "--" ends the options, so that -gear after it is read as a part's name. The paths are
    // quoted for the shell, and the command's normal output is thrown away.
    const std::string command = std::string("\"") + TRIVAULT_BINARY_DIR +
                                "/cli/trivault-cli\" -q extract -o \"" + cli.string() + "\" \"" +
                                P("parts.vnx") + "\" ring -- -gear > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const auto written = FilesIn(out);
    EXPECT_EQ(written.size(), 2u);
    EXPECT_EQ(written.count("gear.stl"), 1u) << "the safe name of -gear";
    // Compares names and bytes in one go.
    EXPECT_EQ(written, FilesIn(cli));

    // Again into the same folder: nothing is replaced without the user's word.
    prompter.questions.clear();
    // The answers are used in the order in which the parts are written: No is for gear and Yes for
    // ring.
    prompter.choices = {Choice::kNo, Choice::kYes};
    // Cut to 10 bytes, so the size shows afterwards which file was written again.
    fs::resize_file(out / "ring.stl", 10);
    fs::resize_file(out / "gear.stl", 10);
    frame->ExtractInto(QString::fromStdString(out.string()));
    EXPECT_EQ(prompter.questions.size(), 2u);
    EXPECT_EQ(fs::file_size(out / "gear.stl"), 10u) << "the first was kept (No)";
    EXPECT_EQ(FilesIn(out)["ring.stl"], FilesIn(cli)["ring.stl"]) << "the second replaced (Yes)";
    EXPECT_EQ(prompter.Unanswered(), 0);

    // Dragged out, the selected part is a file of the drag's own folder.
    view.List().DeselectAllRows();
    view.List().SetRowSelected(view.RowOf("bracket"), true);
    // Builds the data that a drag would carry, without a mouse. The part has already been written
    // to a file, and the address points to it.
    const std::unique_ptr<QMimeData> drag = frame->DragData();
    ASSERT_NE(drag, nullptr);
    ASSERT_EQ(drag->urls().size(), 1);
    const fs::path dragged = drag->urls()[0].toLocalFile().toStdString();
    EXPECT_EQ(dragged.filename(), "bracket.stl");
    EXPECT_EQ(FilesIn(dragged.parent_path()).size(), 1u);
    EXPECT_FALSE(frame->DropFiles(QMimeData())) << "nothing to drop";

    // The format the dialog last chose is offered again, and extracting and dragging out
    // write it.
    CExtractDlg chooser(frame, QStringLiteral("gear"), QString(), QStringLiteral("obj"));
    EXPECT_EQ(chooser.Format().toStdString(), "obj");
    chooser.FormatBox().setCurrentIndex(chooser.FormatBox().findData(QStringLiteral("3mf")));
    EXPECT_EQ(chooser.Format().toStdString(), "3mf");
    settings.SetString("ExtractFormat", "obj");
    const fs::path objs = dir / "objs";
    // Bracket is still selected, and a selection goes before the checks, so this writes bracket
    // alone.
    frame->ExtractInto(QString::fromStdString(objs.string()));
    EXPECT_EQ(FilesIn(objs).count("bracket.obj"), 1u);
    const std::unique_ptr<QMimeData> objDrag = frame->DragData();
    ASSERT_NE(objDrag, nullptr);
    EXPECT_EQ(fs::path(objDrag->urls()[0].toLocalFile().toStdString()).filename(), "bracket.obj");
}

// The properties show what the mesh knows: for a torus of fine facets its volume and area lie
// within half a percent of the torus's; Alt+Enter opens them for the selected part.
TEST_F(FrameTest, PropertiesShowTheFiguresOfTheSelectedPart) {
    WriteTorus(dir / "torus.stl", 160, 80);  // radii 40 and 12
    WriteTetrahedron(dir / "open.stl");
    CDocVnx* doc = OpenNewArchive("props.vnx");
    ASSERT_NE(doc, nullptr);
    const fs::path samples = fs::path(TRIVAULT_BINARY_DIR) / "cli" / "samples";
    std::vector<std::string> files = {P("torus.stl")};
    // The samples are optional; a missing one is left out here and passed over again in the loop
    // at the end.
    if (fs::exists(samples / "two_shells.stl"))
        files.push_back((samples / "two_shells.stl").string());
    if (fs::exists(samples / "open_box.stl")) files.push_back((samples / "open_box.stl").string());
    ASSERT_TRUE(doc->AddFiles(files));
    CMainFrame* frame = Frame();
    frame->ShowFrame();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    CViewVnx& view = frame->View();
    view.List().SetRowSelected(view.RowOf("torus"), true);
    QCoreApplication::processEvents();

    // Filled while the dialog is open and compared after it has closed.
    std::map<CPropertiesDlg::Row, QString> shown;
    QString title;
    WhenUp<CPropertiesDlg>([&](CPropertiesDlg& dialog) {
        title = dialog.windowTitle();
        for (int row = 0; row < CPropertiesDlg::kRows; ++row)
            shown[CPropertiesDlg::Row(row)] = dialog.Value(CPropertiesDlg::Row(row));
        WriteReviewPicture(dialog.grab().toImage(), "trivault_properties.png");
        dialog.reject();
    });
    QTest::keyClick(&view.List(), Qt::Key_Return, Qt::AltModifier);
    EXPECT_EQ(title.toStdString(), "Properties of torus");
    const auto number = [&](CPropertiesDlg::Row row) {
        return shown[row].remove(QLatin1Char(' ')).toDouble();
    };
    const double pi = 3.14159265358979, major = 40, minor = 12;
    // The volume 2 * pi^2 * 40 * 12^2 is about 113 698 and may be off by about 568. The area 4 *
    // pi^2 * 40 * 12 is about 18 950 and may be off by about 95.
    EXPECT_NEAR(number(CPropertiesDlg::kVolume), 2 * pi * pi * major * minor * minor,
                0.005 * 2 * pi * pi * major * minor * minor);
    EXPECT_NEAR(number(CPropertiesDlg::kArea), 4 * pi * pi * major * minor,
                0.005 * 4 * pi * pi * major * minor);
    // 160 rings of 80 sides give 2 * 160 * 80 = 25 600 triangles. Neighbouring facets share their
    // corners, which leaves 160 * 80 = 12 800 vertices.
    EXPECT_EQ(shown[CPropertiesDlg::kTriangles].toStdString(), "25 600");
    EXPECT_EQ(shown[CPropertiesDlg::kVertices].toStdString(), "12 800");
    EXPECT_EQ(shown[CPropertiesDlg::kShells].toStdString(), "1");
    EXPECT_EQ(shown[CPropertiesDlg::kClosed].toStdString(), "yes");
    EXPECT_EQ(shown[CPropertiesDlg::kSize].toStdString(), "104 \u00d7 104 \u00d7 24");

    // The other samples through the figures the dialog is made of.
    const struct {
        const char* name;
        const char* shells;
        bool closed;
    } samplesShown[] = {{"two_shells", "2", true}, {"open_box", "1", false}};
    for (const auto& c : samplesShown) {
        // FindPart gives a negative number for a part that isn't in the archive.
        if (doc->Archive().FindPart(c.name) < 0) continue;
        SCOPED_TRACE(c.name);
        PartFigures f;
        ASSERT_TRUE(MeasurePart(doc->Archive(), c.name, &f).ok());
        const CPropertiesDlg dialog(nullptr, QString::fromLatin1(c.name), f);
        EXPECT_EQ(dialog.Value(CPropertiesDlg::kShells).toStdString(), c.shells);
        // The row for an open mesh begins with "no, " and goes on to say more, so only its
        // beginning is compared.
        EXPECT_EQ(dialog.Value(CPropertiesDlg::kClosed).startsWith(QStringLiteral("no, ")),
                  !c.closed);
    }
}

// Cancel while files are added: the archive file is as it was, byte for byte, and so is the
// list; the status line says so. The click is a user's, on the progress display's button.
TEST_F(FrameTest, ACancelledAddLeavesTheArchiveAsItWas) {
    for (const char* name : {"a.stl", "b.stl", "c.stl", "d.stl"}) WriteTetrahedron(dir / name);
    CDocVnx* doc = OpenNewArchive("cancel.vnx");
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(doc->AddFiles({P("a.stl")}));
    CMainFrame* frame = Frame();
    frame->resize(760, 360);
    frame->ShowFrame();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    const auto bytes = [&] { return testsupport::ReadText(P("cancel.vnx")); };
    const std::string before = bytes();
    bool clicked = false;
    // Runs in the middle of AddFiles, each time a status text is recorded. Waiting for c.stl means
    // that b.stl has had its turn, so the cancel has to take back a file already dealt with and
    // not just stop before the first.
    status.onText = [&](const std::string& text) {
        // Clicks once only, even if the same text comes again.
        if (clicked || text != "Adding " + P("c.stl")) return;
        CStatusProgress& progress = frame->Progress();
        EXPECT_TRUE(progress.isVisible());
        ASSERT_TRUE(progress.CancelButton().isVisible());
        WriteReviewPicture(frame->grab().toImage(), "trivault_progress_cancel.png");
        QTest::mouseClick(&progress.CancelButton(), Qt::LeftButton);
        clicked = true;
    };
    EXPECT_FALSE(doc->AddFiles({P("b.stl"), P("c.stl"), P("d.stl")}));
    // The hook refers to local variables of this test, so it is taken off as soon as it has done
    // its work.
    status.onText = nullptr;
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(doc->WasCancelled());
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(frame->View().List().GetRowCount(), 1);
    EXPECT_EQ(doc->Archive().Parts().size(), 1u);
    EXPECT_EQ(frame->statusBar()->currentMessage().toStdString(),
              "Adding was cancelled: cancel.vnx is as it was");
    EXPECT_FALSE(frame->Progress().isVisible());
    EXPECT_FALSE(frame->Progress().CancelButton().isVisible());
    // The user asked for the cancel, so the status line tells of it and no message box does.
    EXPECT_TRUE(prompter.shown.empty());

    // Not cancelled, the same files are added.
    EXPECT_TRUE(doc->AddFiles({P("b.stl"), P("c.stl"), P("d.stl")}));
    EXPECT_EQ(frame->View().List().GetRowCount(), 4);
}

// The File menu lists the last eight archives, most recent first; one of them opens.
TEST_F(FrameTest, RecentArchivesAreInTheFileMenu) {
    // Nine archives for a list of eight: a.vnx, the oldest, has to drop out.
    for (char c = 'a'; c <= 'i'; ++c)
        ASSERT_NE(OpenNewArchive(std::string(1, c) + ".vnx"), nullptr);
    CMainFrame* frame = Frame();
    frame->FillRecentMenu();
    std::vector<std::string> entries;
    QAction* cEntry = nullptr;
    for (QAction* action : frame->RecentMenu().actions()) {
        // The separator and the command that clears the list are in the same menu but aren't
        // archives.
        if (action->isSeparator() || action == frame->Action(CMainFrame::kClearRecent)) continue;
        entries.push_back(action->text().toStdString());
        // The entry shows only the file's name and a number; the full path that it opens is in
        // data().
        if (action->data().toString().toStdString() == P("c.vnx")) cEntry = action;
    }
    EXPECT_EQ(entries, (std::vector<std::string>{"&1 i.vnx", "&2 h.vnx", "&3 g.vnx", "&4 f.vnx",
                                                 "&5 e.vnx", "&6 d.vnx", "&7 c.vnx", "&8 b.vnx"}));
    ASSERT_NE(cEntry, nullptr);
    prompter.yesNoAnswers.push_back(true);  // it was never written: made anew
    cEntry->trigger();
    EXPECT_EQ(app->ActiveDocument()->GetPathName(), P("c.vnx"));
    // Opening an archive from the list brings it to the front.
    EXPECT_EQ(CRecentFiles(&settings).List().front(), P("c.vnx"));
    frame->Action(CMainFrame::kClearRecent)->trigger();
    EXPECT_TRUE(CRecentFiles(&settings).List().empty());
    EXPECT_FALSE(frame->Action(CMainFrame::kClearRecent)->isEnabled());
}

// What the window keeps goes to the settings file and comes back from it in the next run.
TEST_F(FrameTest, TheSettingsFileKeepsWhatTheWindowRemembers) {
    const fs::path file = dir / "config" / "trivault.conf";
    {
        // The inner block ends the first program and its settings object before the file is read,
        // so what is compared is what really reached the disk.
        SettingsFile kept(file);
        CQtDesktop keptDesktop{&kept, &status};
        CTrivaultApp first({&prompter, &status, &kept, &keptDesktop, &automation, ""});
        prompter.yesNoAnswers.push_back(true);
        ASSERT_NE(first.OpenOrCreateArchive(P("kept.vnx"), CTrivaultApp::OpenMode::kOpenExisting),
                  nullptr);
        auto* frame = static_cast<CMainFrame*>(first.MainFrame());
        frame->View().SortBy(CViewVnx::kPacked, Qt::DescendingOrder);
        frame->View().List().SetColumnWidth(0, 250);
        frame->setGeometry(QRect(40, 50, 700, 420));
        // The geometry and the other values above must be in the settings once this has run.
        first.OnAppExit();
    }
    const std::string text = testsupport::ReadText(file);
    // Each pattern has a line break on both sides, so it matches a whole line and not part of a
    // longer one. The sort order 1 is Qt::DescendingOrder. The placement is matched by its
    // beginning alone, as its value is binary.
    const std::vector<std::string> lines = {"\nSortColumn=3\n", "\nSortOrder=1\n", "\ncw#00=250\n",
                                            "\nRecentFile1=" + P("kept.vnx") + "\n",
                                            "\nMainFramePos=@Binary("};
    for (const std::string& line : lines)
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;

    // A new settings object on the same file, with a new desktop over it, so the second run knows
    // only what was saved.
    SettingsFile again(file);
    CQtDesktop againDesktop{&again, &status};
    CTrivaultApp second({&prompter, &status, &again, &againDesktop, &automation, ""});
    second.ShowMainWindow(true);
    auto* frame = static_cast<CMainFrame*>(second.MainFrame());
    EXPECT_EQ(frame->View().SortColumn(), CViewVnx::kPacked);
    EXPECT_EQ(frame->View().SortOrder(), Qt::DescendingOrder);
    EXPECT_EQ(frame->View().List().GetColumnWidth(0), 250);
    EXPECT_EQ(frame->geometry(), QRect(40, 50, 700, 420));
    EXPECT_EQ(CRecentFiles(&again).List(), std::vector<std::string>{P("kept.vnx")});
    second.OnAppExit();
}

TEST_F(FrameTest, TheStandardKeysAreThereAndCtrlQQuits) {
    CMainFrame* frame = ShowUntitled();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    // contains() is used where an action may have further keys beside the one asked for, as the
    // standard keys of some desktops do.
    EXPECT_TRUE(frame->Action(CMainFrame::kExit)
                    ->shortcuts()
                    .contains(QKeySequence(QStringLiteral("Ctrl+Q"))));
    EXPECT_TRUE(
        frame->Action(CMainFrame::kHelpContents)->shortcuts().contains(QKeySequence(Qt::Key_F1)));
    EXPECT_TRUE(
        frame->Action(CMainFrame::kRemove)->shortcuts().contains(QKeySequence(Qt::Key_Delete)));
    EXPECT_TRUE(frame->Action(CMainFrame::kFilter)
                    ->shortcuts()
                    .contains(QKeySequence(QStringLiteral("Ctrl+F"))));
    EXPECT_EQ(frame->Action(CMainFrame::kProperties)->shortcut(),
              QKeySequence(QStringLiteral("Alt+Return")));
    EXPECT_EQ(frame->Action(CMainFrame::kExtract)->shortcut(),
              QKeySequence(QStringLiteral("Ctrl+E")));
    QTest::keyClick(frame, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(app->IsMainWindowVisible());
}

// Pictures of the message boxes for a person to look at: the removal question, and an error
// box with its reason under the message. The boxes are the program's own (QtPrompter).
TEST_F(FrameTest, ScreenshotsOfTheRemovalQuestionAndOfAnErrorWithItsReason) {
    QtPrompter boxes;
    // The program is made again with the real prompter in place of the scripted one, so questions
    // and errors come up as true message boxes.
    app = std::make_unique<CTrivaultApp>(
        CTrivaultApp::Services{&boxes, &status, &settings, &desktop, &automation, ""});
    const std::string gear = P("gear.stl");
    WriteTetrahedron(gear);
    // Every box is looked at, pictured and answered as soon as it is up.
    std::vector<std::function<void(QMessageBox&)>> answers;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || answers.empty()) return;
        // Taken out of the queue before it is called: answering can bring up the next box, and the
        // timer would then fire again while this call is still running.
        const auto answer = std::move(answers.front());
        answers.erase(answers.begin());
        answer(*box);
    });
    watch.start(20);
    const auto click = [](QMessageBox& box, QMessageBox::StandardButton which) {
        box.button(which)->click();
    };

    answers.push_back([&](QMessageBox& box) { click(box, QMessageBox::Yes); });  // create it
    CDocVnx* doc = app->OpenOrCreateArchive(P("boxes.vnx"), CTrivaultApp::OpenMode::kOpenExisting);
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(doc->AddFiles({gear}));
    CMainFrame* frame = Frame();
    frame->ShowFrame();
    frame->View().List().SetRowSelected(0, true);
    QCoreApplication::processEvents();

    QString question;
    answers.push_back([&](QMessageBox& box) {
        question = box.text();
        EXPECT_EQ(box.icon(), QMessageBox::Question);
        WriteReviewPicture(box.grab().toImage(), "trivault_remove_question.png");
        click(box, QMessageBox::No);
    });
    // Returns once the queued answer has closed the box. The answer is No, so the part must still
    // be there.
    frame->Action(CMainFrame::kRemove)->trigger();
    EXPECT_EQ(question.toStdString(), "Remove gear from boxes.vnx?");
    EXPECT_EQ(doc->Archive().Parts().size(), 1u);

    const std::string gone = P("gone.stl");
    // Copied out of the box, which no longer exists when they are compared.
    QString text, reason;
    answers.push_back([&](QMessageBox& box) {
        text = box.text();
        reason = box.informativeText();
        EXPECT_EQ(box.icon(), QMessageBox::Critical);
        WriteReviewPicture(box.grab().toImage(), "trivault_error_reason.png");
        click(box, QMessageBox::Ok);
    });
    // No such file was ever written, so the add fails. The box names the file and the general
    // error, and the system's reason goes into the smaller text below.
    EXPECT_FALSE(doc->AddFiles({gone}));
    EXPECT_EQ(text.toStdString(), gone + "\n\nThere was an error during file access.");
    EXPECT_EQ(reason.toStdString(), "cannot open: No such file or directory");
    // All three boxes came: the one for creating the archive, the question and the error.
    EXPECT_TRUE(answers.empty());
}

}  // namespace

namespace {

// The link is the build's home page, drawn in the palette's link colour (so it reads on a dark
// theme as well); without a home page there is no link at all.
// F1 shows the help in the program's own window, whatever the desktop has for web pages; its
// links between pages stay there, an outside one goes to the browser, or is said not to.
TEST_F(FrameTest, HelpOpensInItsOwnWindowAndSaysWhatItCannotOpen) {
    const fs::path pages = dir / "data";
    fs::create_directories(pages);
    for (const char* page : {"TrivaultHelp.htm", "ExtractHelp.htm"})
        fs::copy_file(fs::path(TRIVAULT_SOURCE_DIR) / "docs" / "help" / page, pages / page);
    {
        // Adds to the copied page a link that leads out of the help, for the click further down.
        std::ofstream(pages / "ExtractHelp.htm", std::ios::app)
            << "<p><a href=\"https://example.invalid/\">outside</a></p>";
    }
    // Joining an empty path to the folder ends its name with a slash.
    app = std::make_unique<CTrivaultApp>(CTrivaultApp::Services{
        &prompter, &status, &settings, &desktop, &automation, (pages / "").string()});
    CMainFrame* frame = ShowUntitled();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    // The window is made on the first request, so there must be none before F1.
    EXPECT_EQ(desktop.HelpWindow(), nullptr);
    QTest::keyClick(frame, Qt::Key_F1);
    CHelpWindow* help = desktop.HelpWindow();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_TRUE(frame->screen()->availableGeometry().contains(help->geometry()));
    EXPECT_NE(help->Browser().toPlainText().indexOf(QStringLiteral("Partscope")), -1);
    WriteReviewPicture(help->grab().toImage(), "trivault_help.png");

    std::vector<QString> told;
    std::vector<QUrl> outside;
    // Both ways out of the window are replaced: messages are collected instead of shown, and no
    // browser is started.
    help->tell = [&](const QString& text) { told.push_back(text); };
    help->openOutside = [&](const QUrl& url) {
        outside.push_back(url);
        return false;  // a machine without a browser
    };
    // The signal that a click on a link sends, so no place in the text has to be found for the
    // mouse.
    emit help->Browser().anchorClicked(QUrl(QStringLiteral("ExtractHelp.htm")));
    EXPECT_TRUE(help->Browser().source().toLocalFile().endsWith(QStringLiteral("ExtractHelp.htm")));
    emit help->Browser().anchorClicked(QUrl(QStringLiteral("https://example.invalid/")));
    // The outside address was tried once, and the refusal led to one message.
    ASSERT_EQ(outside.size(), 1u);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].startsWith(QStringLiteral("https://example.invalid/ could not be opened")));
    emit help->Browser().anchorClicked(QUrl(QStringLiteral("Missing.htm")));
    ASSERT_EQ(told.size(), 2u);
    // A page that isn't there is reported too, with a message of its own.
    EXPECT_TRUE(told[1].startsWith(QStringLiteral("The help page"))) << told[1].toStdString();
    app->OnAppExit();
}

TEST(CAboutDlg, ShowsTheVersionAndTheHomePageInTheLinkColourOnlyWhenThereIsOne) {
    UiApp();
    QString opened;
    // Contains characters that have a meaning in HTML, the form in which a label holds its link.
    const QString address = QStringLiteral("https://example.org/trivault/?a=1&b=<2>");
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Link, QColor(120, 180, 255));
    CAboutDlg about(nullptr, address, [&](const QString& text) { opened = text; });
    about.setPalette(dark);
    about.show();
    EXPECT_EQ(about.windowTitle().toStdString(), "About Trivault");
    EXPECT_EQ(about.VersionLine().text().toStdString(), "Trivault version 1.0.0.6");
    QLabel& link = about.LinkLine();
    EXPECT_TRUE(link.isVisible());
    // Sends the signal of a click; the address must reach the callback unchanged.
    emit link.linkActivated(address);
    EXPECT_EQ(opened, address);
    // The link's text is drawn in the link colour, the only light blue one here (smoothed
    // edges of the letters mix it with the background; pure blue would have no green in it).
    const QImage picture = link.grab().toImage();
    int linkColoured = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c(picture.pixel(x, y));
            // The link colour (120, 180, 255) passes with 255 - 120 = 135 and green 180. The grey
            // text and background have equal parts, so their difference is 0. Pure blue has a
            // difference of 255 but fails on its green of 0.
            linkColoured += c.blue() - c.red() > 60 && c.green() > 90;
        }
    }
    EXPECT_GT(linkColoured, 10);

    // With an empty address the line for the link must stay hidden.
    CAboutDlg none(nullptr, QString(), [&](const QString&) {});
    none.show();
    EXPECT_FALSE(none.LinkLine().isVisible());
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The system's font configuration library keeps what it loads to the end of the process: that
// is not ours to free, and LeakSanitizer would fail every test that draws text.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace {

// Every text of the document flows that reaches a message box is a source string of the
// translation, and a translation is found in the composed messages.
TEST(ProgramTexts, TheDocumentsTextsAreTheTranslationsSourceStrings) {
    UiApp();
    const std::span<const char* const> texts = ProgramTexts();
    // Compares the characters and not the pointers, since the same text may be stored in more than
    // one place.
    const auto listed = [&](const std::string& text) {
        return std::find_if(texts.begin(), texts.end(), [&](const char* t) { return text == t; }) !=
               texts.end();
    };
    // These are the patterns as they stand in the program, before a name is filled in, because a
    // translator is given the pattern. The last five are fetched by their result codes.
    for (const std::string& text : {std::string(docvnx::kContinueQuestion),
                                    std::string(docvnx::kNonMeshData),
                                    std::string(docvnx::kNonMeshDataContinuation),
                                    std::string(docvnx::kCannotSave),
                                    std::string(docvnx::kNoStlData),
                                    std::string(docvnx::kMemoryWarning),
                                    std::string(docvnx::kReplaceFile),
                                    std::string(docvnx::kAddingCancelled),
                                    std::string(docvnx::kOpeningCancelled),
                                    std::string(docvnx::kExtractingCancelled),
                                    std::string(docvnx::kForeignDataAppeared),
                                    std::string(trivault::kAskCreate),
                                    std::string(trivault::kAskOpen),
                                    std::string(trivault::kCannotFindFile),
                                    std::string(trivault::kUnsupportedFileType),
                                    std::string(trivault::kFolderNotWritable),
                                    std::string(trivault::kCannotAddToContextMenu),
                                    std::string(trivault::kCannotCreateShortcut),
                                    CDocVnx::ArchiveMessage(kVnxEncrypted),
                                    CDocVnx::ArchiveMessage(kVnxNotVnx),
                                    CDocVnx::ArchiveMessage(kVnxUnsupportedFile),
                                    CDocVnx::ArchiveMessage(kVnxFileAccess),
                                    CDocVnx::ArchiveMessage(kVnxNotInArchive)})
        EXPECT_TRUE(listed(text)) << text;

    // A translation of two of them, as a translator's file would bring it.
    class German : public QTranslator {
    public:
        bool isEmpty() const override { return false; }
        // An empty string tells Qt that there is no translation, and the source text is then used.
        QString translate(const char* context, const char* source, const char*,
                          int) const override {
            // The program's texts are looked up under this one context, while window classes have
            // contexts of their own.
            if (std::string_view(context) != "Trivault") return {};
            if (std::string_view(source) == CDocVnx::ArchiveMessage(kVnxFileAccess))
                return QStringLiteral("Beim Dateizugriff ist ein Fehler aufgetreten.");
            if (std::string_view(source) == docvnx::kAddingCancelled)
                return QStringLiteral("Hinzufügen abgebrochen: %s ist unverändert");
            return {};
        }
    } german;
    QCoreApplication::installTranslator(&german);
    // The message is put together from a path, an error text and a question. Only the error has a
    // translation here, so it alone changes; the path, spaces included, and the question come
    // through as they are.
    EXPECT_EQ(ToDialogText("/p/a b.stl\n\nThere was an error during file access." +
                           std::string(docvnx::kContinueQuestion))
                  .toStdString(),
              "/p/a b.stl\n\nBeim Dateizugriff ist ein Fehler aufgetreten.\n\nContinue with "
              "processing remained files?");
    // The name is already filled in when the text arrives, so the pattern has to be recognised
    // around it and x.vnx put into the translated pattern.
    EXPECT_EQ(ToDialogText(docvnx::Format(docvnx::kAddingCancelled, "x.vnx")).toStdString(),
              "Hinzufügen abgebrochen: x.vnx ist unverändert");
    // The application holds only a pointer to the translator, which is a local object here, and
    // later tests expect the source texts.
    QCoreApplication::removeTranslator(&german);
    EXPECT_EQ(ToDialogText("There was an error during file access.").toStdString(),
              "There was an error during file access.");
}

// The build writes the translation template from the window's texts and the program's.
TEST(ProgramTexts, TheBuildWritesTheTranslationTemplate) {
    const fs::path ts = fs::path(TRIVAULT_BINARY_DIR) / "translations" / "trivault.ts";
    if (!fs::exists(ts)) GTEST_SKIP() << "this build has no lupdate";
    const std::string text = testsupport::ReadText(ts);
    // The template is XML, so the apostrophe is written as an entity. The samples cover window
    // texts, a text of the document flows and the name of a class that serves as a context.
    for (const char* source :
         {"<source>Add Trivault to the file manager&apos;s context menu</source>",
          "<source>Total triangles: %1</source>", "<source>Preview not available</source>",
          "<source>There was an error during file access.</source>",
          "<source>Extract Parts</source>", "<name>CViewVnx</name>"})
        EXPECT_NE(text.find(source), std::string::npos) << source;
}

}  // namespace
