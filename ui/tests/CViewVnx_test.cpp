/*
 * Drives the main window's part list through the real application and checks that rows, totals,
 * commands, previews and stored settings stay in step with the open archive. Tests write small STL
 * files into a temporary folder, add them through the document, then act by selection, keys,
 * header clicks or menu actions and read the result back from the widgets. Questions are answered
 * by a scripted prompter, so an answer has to be set before the action that asks. Settings live in
 * the fixture and outlast the application, which lets a test destroy the window, build a second
 * one and check what was remembered.
 */
#include "ui/CViewVnx.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <algorithm>

#include "UiTest.h"
#include "archive/CDocVnx.h"
#include "ui/CMainFrame.h"
#include "ui/CPartView.h"
#include "ui/CPreviewBar.h"
#include "ui/FCChkListCtrl.h"

namespace {

// Holds an application with an open, empty archive. The three files lie on disk only, and a test
// adds those it needs, so row counts start from zero.
class ViewTest : public ::testing::Test, public UiFixture {
protected:
    // The archive is opened before the pointers are fetched. A fatal assertion here makes
    // GoogleTest skip the test body, so tests use doc, frame and view without checking them again.
    void SetUp() override {
        ASSERT_FALSE(dir.empty());
        for (const char* name : {"a.stl", "b.stl", "c.stl"}) WriteTetrahedron(dir / name);
        doc = OpenNewArchive("parts.vnx");
        ASSERT_NE(doc, nullptr);
        frame = static_cast<CMainFrame*>(app->MainFrame());
        view = &frame->View();
    }
    // Replaces the whole selection instead of adding to it. The numbers are rows as displayed, so
    // they depend on the current sort order and filter. Without the event pass, a check of the
    // preview right after the call could see the previous part.
    void Select(std::initializer_list<int> rows) {
        view->List().DeselectAllRows();
        for (int row : rows) view->List().SetRowSelected(row, true);
        QCoreApplication::processEvents();  // the docked preview follows once queued
    }
    // Borrowed pointers, valid only while app keeps the same window and document. After
    // app.reset() they must be fetched again before use, as the sorting test does with view.
    CDocVnx* doc = nullptr;
    CMainFrame* frame = nullptr;
    CViewVnx* view = nullptr;
};

// Uses no fixture: CellText is static and works from a PartEntry alone, so neither a window nor an
// archive is needed.
TEST(CViewVnxCells, FormatNamesCountsAndRatios) {
    struct Case {
        const char* why;
        PartEntry part;
        int32_t dataId;
        const char* expected;
    };
    // Fills just the fields that the columns show. Each case sets the one under test and leaves
    // the rest at zero.
    auto part = [](std::string name, uint32_t triangles, int32_t size, int32_t packed,
                   double ratio) {
        PartEntry p;
        p.name = std::move(name);
        p.triangles = triangles;
        p.size = size;
        p.packed = packed;
        p.ratio = ratio;
        return p;
    };
    // Digits are grouped from the right with a space, so 1234567 becomes "1 234 567". Ratios are
    // shown as whole percent: 0.4567 is 45.67 and gives 46%. The value 0.125 is exact in binary,
    // so 12.5 is a true tie, and 13% tells rounding half up from rounding half to even, which
    // would give 12%.
    const Case cases[] = {
        {"empty name", part("", 0, 0, 0, 0), CViewVnx::kName, "<no name>"},
        {"name as it is", part("gear (2)", 0, 0, 0, 0), CViewVnx::kName, "gear (2)"},
        {"three digits stay one group", part("p", 0, 999, 0, 0), CViewVnx::kSize, "999"},
        {"four digits split", part("p", 0, 1000, 0, 0), CViewVnx::kSize, "1 000"},
        {"seven digits, three groups", part("p", 1234567, 0, 0, 0), CViewVnx::kTriangles,
         "1 234 567"},
        {"packed", part("p", 0, 0, 20084, 0), CViewVnx::kPacked, "20 084"},
        {"a negative estimate before saving", part("p", 0, 0, -1, 0), CViewVnx::kPacked, "-1"},
        {"whole ratio", part("p", 0, 0, 0, 1.0), CViewVnx::kRatio, "100%"},
        {"ratio rounds", part("p", 0, 0, 0, 0.4567), CViewVnx::kRatio, "46%"},
        {"ratio rounds half up", part("p", 0, 0, 0, 0.125), CViewVnx::kRatio, "13%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(CViewVnx::CellText(c.part, c.dataId).toStdString(), c.expected);
    }
}

TEST_F(ViewTest, AnEmptyArchiveShowsNoRowsAndDisablesItsCommands) {
    EXPECT_EQ(view->List().GetRowCount(), 0);
    EXPECT_EQ(view->List().GetColumnCount(), 6) << "five columns and the box";
    EXPECT_EQ(frame->TrianglesPane().text().toStdString(), "Total triangles: 0");
    // Remove and Preview need a selected part, while Add only needs an open archive, even an empty
    // one. Closing the archive disables Add too, which the preview test checks.
    EXPECT_FALSE(frame->Action(CMainFrame::kRemove)->isEnabled());
    EXPECT_FALSE(frame->Action(CMainFrame::kPreview)->isEnabled());
    EXPECT_TRUE(frame->Action(CMainFrame::kAddFiles)->isEnabled());
    EXPECT_EQ(frame->SmallPreview().State(), CPreviewBar::kNoFileSelected);
}

TEST_F(ViewTest, RowsAndTotalsFollowTheDocument) {
    ASSERT_TRUE(doc->AddFiles({P("b.stl"), P("a.stl")}));
    FCChkListCtrl& list = view->List();
    ASSERT_EQ(list.GetRowCount(), 2);
    // The files were added as b, a, yet row n is compared with part n of the archive. This passes
    // only while the list's order by name and the archive's own order agree.
    for (int row = 0; row < 2; ++row) {
        const PartEntry& part = doc->Archive().Parts()[size_t(row)];
        // These are data ids, not column positions. The failure message prints row and id without
        // a gap, so "13" means row 1, id 3.
        for (int32_t id : {0, 1, 2, 3, 4})
            EXPECT_EQ(list.GetCell(row, id).text, CViewVnx::CellText(part, id)) << row << id;
    }
    // Cells are placed by data id: "Size" is the second column, "Triangles" the last.
    EXPECT_EQ(list.GetItemText(0, 1).toStdString(), "284");
    // Both texts describe one tetrahedron: a binary STL has 84 bytes of header and count plus 50
    // per triangle, so 4 triangles make the 284 above.
    EXPECT_EQ(list.GetItemText(0, 4).toStdString(), "4");
    EXPECT_EQ(frame->TrianglesPane().text().toStdString(), "Total triangles: 8");
    EXPECT_EQ(frame->MemoryPane().text().toStdString(), "Memory usage in Partscope: 800 B");
    // The pane has to be at least as wide as its text, or a growing number would be cut off.
    EXPECT_GE(frame->MemoryPane().minimumWidth(),
              frame->MemoryPane().fontMetrics().horizontalAdvance(frame->MemoryPane().text()));
}

TEST_F(ViewTest, OpeningAnArchiveShowsItsParts) {
    ASSERT_TRUE(doc->AddFiles({P("a.stl"), P("b.stl")}));
    // No save is requested before closing, so the two rows can return only if adding the files
    // already put them in parts.vnx. The document pointer from before the close is not used again.
    app->OnFileClose();
    ASSERT_EQ(view->List().GetRowCount(), 0);
    ASSERT_NE(OpenNewArchive("parts.vnx"), nullptr);
    EXPECT_EQ(view->List().GetRowCount(), 2);
    EXPECT_EQ(frame->TrianglesPane().text().toStdString(), "Total triangles: 8");
    EXPECT_EQ(frame->windowTitle().toStdString(), "parts.vnx - Trivault");
}

TEST_F(ViewTest, SelectionDrivesTheCommandsAndTheDockedPreview) {
    ASSERT_TRUE(doc->AddFiles({P("a.stl"), P("b.stl"), P("c.stl")}));
    struct Case {
        std::vector<int> rows;
        bool remove, preview;
        int32_t pane;
    };
    // Remove is enabled from one selected row upward, Preview for exactly one. The docked pane
    // tells the cases apart: nothing selected, one part with its picture, several parts with no
    // picture to offer.
    const Case cases[] = {
        {{}, false, false, CPreviewBar::kNoFileSelected},
        {{1}, true, true, CPreviewBar::kImage},
        {{0, 2}, true, false, CPreviewBar::kNotAvailable},
        {{0, 1, 2}, true, false, CPreviewBar::kNotAvailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows.size());
        // Same steps as Select, written out because the rows are in a vector and Select takes an
        // initializer list.
        view->List().DeselectAllRows();
        for (int row : c.rows) view->List().SetRowSelected(row, true);
        QCoreApplication::processEvents();
        EXPECT_EQ(frame->Action(CMainFrame::kRemove)->isEnabled(), c.remove);
        EXPECT_EQ(frame->Action(CMainFrame::kPreview)->isEnabled(), c.preview);
        EXPECT_EQ(frame->SmallPreview().State(), c.pane);
    }
    Select({1});
    EXPECT_EQ(frame->SmallPreview().Name().toStdString(), doc->Archive().Parts()[1].name);

    Select({0, 1, 2});
    // Set before the call, because OnRemove asks its question while it runs.
    prompter.yesNoAnswers = {true};
    view->OnRemove();
    EXPECT_TRUE(doc->Archive().Parts().empty());
    EXPECT_EQ(view->List().GetRowCount(), 0);
    EXPECT_EQ(view->List().GetSelectedCount(), 0);
    EXPECT_FALSE(frame->Action(CMainFrame::kRemove)->isEnabled());
}

TEST_F(ViewTest, RemovingAsksOnceAndTakesTheSelectionBeforeTheTickedRows) {
    ASSERT_TRUE(doc->AddFiles({P("a.stl"), P("b.stl"), P("c.stl")}));
    Select({0, 2});
    // Earlier questions are dropped so that the comparison with a list of one also proves that two
    // parts lead to a single question.
    prompter.questions.clear();
    prompter.yesNoAnswers = {false};
    view->OnRemove();
    EXPECT_EQ(prompter.questions, (std::vector<std::string>{"Remove a and c from parts.vnx?"}));
    EXPECT_EQ(doc->Archive().Parts().size(), 3u) << "declined: nothing goes";

    // What is selected is what goes; the question says the ticked box is not taken.
    Select({1});
    // The toggle acts on the selected row, so b gets the tick. Moving the selection to c then
    // leaves one part ticked and another selected, the only state in which the two can disagree.
    view->ToggleChecks();
    Select({2});
    EXPECT_EQ(view->PartsToTake(), (std::vector<size_t>{2}));
    prompter.questions.clear();
    prompter.yesNoAnswers = {true};
    view->OnRemove();
    EXPECT_EQ(prompter.questions, (std::vector<std::string>{"Remove c from parts.vnx?"}));
    EXPECT_EQ(prompter.boxes.back().detail,
              "This takes the selected parts; the checked part b is not taken.");
    ASSERT_EQ(doc->Archive().Parts().size(), 2u);
    EXPECT_EQ(doc->Archive().Parts()[1].name, "b");

    // Nothing selected: the ticked rows; with the boxes hidden, nothing.
    view->List().DeselectAllRows();
    // After c went, b is still ticked and sits at index 1, so with no selection it is the part to
    // take.
    EXPECT_EQ(view->PartsToTake(), (std::vector<size_t>{1}));
    // Hiding the boxes makes the ticks count for nothing but does not erase them: once shown
    // again, b is removed without being ticked anew.
    view->SetChecksShown(false);
    EXPECT_TRUE(view->PartsToTake().empty());
    EXPECT_FALSE(frame->Action(CMainFrame::kRemove)->isEnabled());
    view->SetChecksShown(true);
    prompter.yesNoAnswers = {true};
    view->OnRemove();
    ASSERT_EQ(doc->Archive().Parts().size(), 1u);
    EXPECT_EQ(doc->Archive().Parts()[0].name, "a");
    EXPECT_EQ(prompter.Unanswered(), 0);
}

// F2 opens a name box over the part's name, which refuses a name in use (without case) and
// says so; Enter renames in one save, which Undo takes back.
TEST_F(ViewTest, F2RenamesInPlaceAndRefusesANameInUse) {
    ASSERT_TRUE(doc->AddFiles({P("a.stl"), P("b.stl"), P("c.stl")}));
    frame->ShowFrame();
    // Keyboard focus exists only in an active window, so the focus check on the name box below
    // would fail without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    // Rows are looked up by name throughout this test, because a rename can move a part to another
    // place in the sorted list.
    Select({view->RowOf("b")});
    view->List().setFocus();
    QTest::keyClick(&view->List(), Qt::Key_F2);
    QLineEdit* box = view->RenameBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text().toStdString(), "b");
    EXPECT_TRUE(box->hasFocus());
    // Differs from the existing part a only by case, which is enough to be refused.
    box->setText(QStringLiteral("A"));
    EXPECT_EQ(view->RenameProblem().toStdString(), "The archive has a part named a already.");
    WriteReviewPicture(frame->grab().toImage(), "trivault_rename_refused.png");
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(view->RenameBox(), box) << "refused: the box stays";
    box->setText(QStringLiteral(""));
    EXPECT_EQ(view->RenameProblem().toStdString(), "A part needs a name.");
    box->setText(QStringLiteral("bolt"));
    EXPECT_TRUE(view->RenameProblem().isEmpty());
    QTest::keyClick(box, Qt::Key_Return);
    // Accepting the name closes the box, so the old pointer must not be used from here on. The Esc
    // part below asks for the box again.
    EXPECT_EQ(view->RenameBox(), nullptr);
    EXPECT_GE(view->RowOf("bolt"), 0);
    EXPECT_EQ(view->SelectedPartName().toStdString(), "bolt") << "the renamed part stays selected";
    EXPECT_FALSE(doc->IsModified()) << "saved";
    ASSERT_TRUE(frame->Action(CMainFrame::kUndo)->isEnabled());
    frame->Action(CMainFrame::kUndo)->trigger();
    EXPECT_GE(view->RowOf("b"), 0);
    // A negative row means that the list has no part of that name.
    EXPECT_LT(view->RowOf("bolt"), 0);

    // Esc leaves the name as it was.
    Select({view->RowOf("c")});
    frame->Action(CMainFrame::kRename)->trigger();
    ASSERT_NE(view->RenameBox(), nullptr);
    view->RenameBox()->setText(QStringLiteral("other"));
    QTest::keyClick(view->RenameBox(), Qt::Key_Escape);
    EXPECT_EQ(view->RenameBox(), nullptr);
    EXPECT_GE(view->RowOf("c"), 0);
    EXPECT_EQ(prompter.Unanswered(), 0);
}

TEST_F(ViewTest, PreviewShowsTheOneSelectedPartAndHintsResetIt) {
    ASSERT_TRUE(doc->AddFiles({P("a.stl"), P("b.stl")}));
    CPartView& large = frame->PartView();
    QAction* preview = frame->Action(CMainFrame::kPreview);
    Select({0, 1});
    // With two rows selected the Preview action is disabled, so triggering it must not open the
    // large window.
    preview->trigger();  // two rows: nothing happens
    EXPECT_FALSE(large.isVisible());

    Select({1});
    preview->trigger();
    const std::string name = doc->Archive().Parts()[1].name;
    EXPECT_TRUE(large.isVisible());
    EXPECT_EQ(large.windowTitle().toStdString(), name + " - 4 triangles");
    EXPECT_TRUE(large.HasPart());

    // Parts removed: the view looks its part up again and finds nothing.
    Select({1});
    prompter.yesNoAnswers = {true};
    view->OnRemove();
    EXPECT_FALSE(large.HasPart());
    // The list is now a and c, so row 0 is a. The preview has to recover from having lost its
    // part.
    ASSERT_TRUE(doc->AddFiles({P("c.stl")}));
    Select({0});
    preview->trigger();
    EXPECT_TRUE(large.HasPart());
    // The document emptied (closed): selection gone, nothing shown.
    app->OnFileClose();
    EXPECT_EQ(view->List().GetSelectedCount(), 0);
    EXPECT_FALSE(large.HasPart());
    EXPECT_FALSE(frame->Action(CMainFrame::kAddFiles)->isEnabled());
    EXPECT_FALSE(frame->Action(CMainFrame::kClose)->isEnabled());
}

TEST_F(ViewTest, ColumnWidthsAreKeptByPosition) {
    // Widths are stored under the column's position, so "cw#03" is the fourth column. The fallback
    // of 0 makes a key that was never written fail the check.
    app.reset();  // the first window writes its widths as it goes
    EXPECT_EQ(settings.GetNumber("cw#03", 0), 49);
    settings.SetNumber("cw#03", 77);
    // A fresh window reads the stored widths when it makes its columns.
    app = std::make_unique<CTrivaultApp>(
        CTrivaultApp::Services{&prompter, &status, &settings, &desktop, &automation, ""});
    // Only position 3 was changed in the settings, so 77 there and the unchanged 204 at position 0
    // show that each column reads its own key.
    app->ShowMainWindow(true);
    auto* second = static_cast<CMainFrame*>(app->MainFrame());
    FCChkListCtrl& list = second->View().List();
    EXPECT_EQ(list.GetColumnWidth(3), 77);
    EXPECT_EQ(list.GetColumnWidth(0), 204);
    list.SetColumnWidth(4, 150);
    app.reset();  // the list writes its widths when the view goes
    EXPECT_EQ(settings.GetNumber("cw#04", 0), 150);
    EXPECT_EQ(settings.GetNumber("cw#00", 0), 204);
}

}  // namespace

namespace {

// A strip of `n` triangles: parts whose counts differ as numbers and as texts ("100" < "12").
void WriteStrip(const std::filesystem::path& path, int n) {
    testsupport::WriteBinaryStl(path, testsupport::StlStrip(n));
}

// Adds three parts whose orders differ by rule. Triangles give 4, 12, 100 as numbers but "100",
// "12", "4" as texts, and a comparison with case would put Banana before apple.
class SortTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        WriteStrip(dir / "apple.stl", 12);
        WriteStrip(dir / "Banana.stl", 4);
        WriteStrip(dir / "cherry.stl", 100);
        ASSERT_TRUE(doc->AddFiles({P("cherry.stl"), P("apple.stl"), P("Banana.stl")}));
    }
    // Reads the names from the list's rows, top to bottom, so it reflects both sorting and
    // filtering, unlike the archive's own part list.
    std::vector<std::string> Shown() const {
        std::vector<std::string> names;
        for (int row = 0; row < view->List().GetRowCount(); ++row)
            names.push_back(view->List().GetCell(row, CViewVnx::kName).text.toStdString());
        return names;
    }
    // A click on the column's header, as the user makes it.
    void ClickHeader(int32_t dataId) {
        // The data id is first turned into a column position, since the two differ. The click aims
        // at the middle of the section, away from the edges that resize columns, and goes to the
        // header's viewport, the widget that receives its mouse events.
        QHeaderView* header = view->List().header();
        const int position = view->List().FindColumn(dataId);
        const QPoint at(
            header->sectionViewportPosition(position) + header->sectionSize(position) / 2,
            header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
};

}  // namespace

TEST_F(SortTest, AHeaderClickSortsByItsColumnAndAgainTheOtherWay) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(Shown(), (Names{"apple", "Banana", "cherry"})) << "by name without case at first";
    struct Case {
        int32_t column;
        Names ascending;
    };
    // The ratio and the packed size follow the triangles here: each part is one strip.
    const Case cases[] = {
        {CViewVnx::kName, {"apple", "Banana", "cherry"}},
        {CViewVnx::kTriangles, {"Banana", "apple", "cherry"}},
        {CViewVnx::kSize, {"Banana", "apple", "cherry"}},
        {CViewVnx::kPacked, {"Banana", "apple", "cherry"}},
    };
    frame->ShowFrame();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        // The list starts ascending by name, so for that column one click turns it to descending
        // and the next back to ascending. For another column the first click selects it, and a
        // further one follows only if it came up descending.
        if (view->SortColumn() == c.column && view->SortOrder() == Qt::AscendingOrder)
            ClickHeader(c.column);  // away from ascending first
        ClickHeader(c.column);
        if (view->SortOrder() != Qt::AscendingOrder) ClickHeader(c.column);
        EXPECT_EQ(view->SortColumn(), c.column);
        EXPECT_EQ(Shown(), c.ascending);
        ClickHeader(c.column);
        EXPECT_EQ(view->SortOrder(), Qt::DescendingOrder);
        // A plain reversal is the right expectation because no two parts share a value in these
        // columns.
        EXPECT_EQ(Shown(), Names(c.ascending.rbegin(), c.ascending.rend()));
        EXPECT_EQ(view->List().header()->sortIndicatorSection(), view->List().FindColumn(c.column));
    }
    // The ratio sorts by its value, whatever its rounded text says.
    view->SortBy(CViewVnx::kRatio, Qt::AscendingOrder);
    // The expected order is computed from the archive's unrounded ratios, with the name deciding
    // between equal ones.
    std::vector<std::pair<double, std::string>> ratios;
    for (const PartEntry& p : doc->Archive().Parts()) ratios.push_back({p.ratio, p.name});
    std::sort(ratios.begin(), ratios.end());
    Names byRatio;
    for (const auto& r : ratios) byRatio.push_back(r.second);
    EXPECT_EQ(Shown(), byRatio);

    // Remembered, and a new part takes its place in the order.
    view->SortBy(CViewVnx::kTriangles, Qt::DescendingOrder);
    EXPECT_EQ(settings.GetNumber("SortColumn", -1), CViewVnx::kTriangles);
    EXPECT_EQ(settings.GetNumber("SortOrder", -1), 1);
    Select({0});  // cherry
    // 50 triangles fall between cherry's 100 and apple's 12, so the new part must land in the
    // second row, not at the end.
    WriteStrip(dir / "avocado.stl", 50);
    ASSERT_TRUE(doc->AddFiles({P("avocado.stl")}));
    EXPECT_EQ(Shown(), (Names{"cherry", "avocado", "apple", "Banana"}));
    EXPECT_EQ(view->SelectedPartName().toStdString(), "cherry") << "the selection stays";
    // The settings object survives the application, so the second one can only know the sort order
    // from there. The view pointer is fetched again before it is used.
    app.reset();
    app = std::make_unique<CTrivaultApp>(
        CTrivaultApp::Services{&prompter, &status, &settings, &desktop, &automation, ""});
    ASSERT_NE(OpenNewArchive("parts.vnx"), nullptr);
    view = &static_cast<CMainFrame*>(app->MainFrame())->View();
    EXPECT_EQ(view->SortColumn(), CViewVnx::kTriangles);
    EXPECT_EQ(view->SortOrder(), Qt::DescendingOrder);
    EXPECT_EQ(Shown(), (Names{"cherry", "avocado", "apple", "Banana"})) << "opened: same order";
}

TEST_F(SortTest, TheFilterShowsOnlyMatchingNamesAndTheTotalsStayTheArchives) {
    frame->resize(760, 360);
    frame->ShowFrame();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    // Taken before any filter is set. The sum is 100 + 12 + 4 = 116, and it must stay so while
    // only one row is visible.
    const std::string totals = frame->TrianglesPane().text().toStdString();
    QTest::keyClick(frame, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(view->Filter().hasFocus()) << "Ctrl+F goes to the filter";
    QTest::keyClicks(&view->Filter(), "AN");
    EXPECT_EQ(Shown(), (std::vector<std::string>{"Banana"})) << "contains, without case";
    EXPECT_EQ(frame->TrianglesPane().text().toStdString(), totals);
    EXPECT_EQ(totals, "Total triangles: 116");
    view->Filter().setText(QStringLiteral("r"));
    EXPECT_EQ(Shown(), (std::vector<std::string>{"cherry"}));
    // Matches apple and Banana. Sorted by triangles, largest first, apple (12) comes before Banana
    // (4), so row 0 selected below is apple.
    view->Filter().setText(QStringLiteral("a"));
    view->SortBy(CViewVnx::kTriangles, Qt::DescendingOrder);
    Select({0});
    QCoreApplication::processEvents();
    EXPECT_EQ(Shown(), (std::vector<std::string>{"apple", "Banana"}));
    WriteReviewPicture(frame->grab().toImage(), "trivault_sorted_filtered_list.png");
    // Removing takes what is shown and selected, not a part the filter hides.
    EXPECT_EQ(view->PartsToTake(), (std::vector<size_t>{size_t(doc->Archive().FindPart("apple"))}));
    // Clearing brings cherry, with the most triangles, back above apple. The selection has to stay
    // with the part and not with row 0.
    view->Filter().clear();
    EXPECT_EQ(Shown().size(), 3u);
    EXPECT_EQ(view->SelectedPartName().toStdString(), "apple");
}
