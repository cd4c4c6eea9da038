/*
 * Drives the check list control through its public calls, header signals and synthetic mouse
 * events, then compares cell texts, stored settings, emitted signals and single pixels with
 * predicted values. Cells are written by data id, but GetItemText and CellRect take the column
 * position, so the tests keep the two apart. For painting, Prepare fixes colours, size and focus,
 * and Shot lays the list out and grabs the rows area without the header. Pixel coordinates in the
 * checks are therefore viewport coordinates.
 */
#include "ui/FCChkListCtrl.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "UiTestApp.h"
#include "platform/Settings.h"

namespace {

// Fixed colours, so pixels can be predicted whatever the desktop theme.
const QColor kWindow(255, 255, 255);
const QColor kHighlight(0, 0, 200);
const QColor kWorkspace(160, 160, 160);
const QColor kFace(212, 208, 200);

// The tests predict pixels from these roles: Base is the window colour the pattern is tinted from,
// Highlight the selection, Mid the selection on a shallow screen, and Button the inside of a
// greyed box.
QPalette TestPalette(const QColor& window = kWindow) {
    QPalette pal;
    pal.setColor(QPalette::Base, window);
    pal.setColor(QPalette::Text, Qt::black);
    pal.setColor(QPalette::Highlight, kHighlight);
    pal.setColor(QPalette::HighlightedText, Qt::white);
    pal.setColor(QPalette::ButtonText, Qt::black);
    pal.setColor(QPalette::Mid, kWorkspace);
    pal.setColor(QPalette::Button, kFace);
    return pal;
}

// 5 x 4, black on column 1 and on row 2: easy to predict, and not square, so a swapped
// x and y shows.
QImage CrossPattern() {
    QImage pattern(5, 4, QImage::Format_Mono);
    // In a mono image the pixels are indexes into this table: 0 is white paper, 1 is black ink.
    pattern.setColor(0, qRgb(255, 255, 255));
    pattern.setColor(1, qRgb(0, 0, 0));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) pattern.setPixel(x, y, (x == 1 || y == 2) ? 1 : 0);
    return pattern;
}
// C++ keeps the sign of a remainder, so 5 or 4 is added and the remainder taken again: x = -4
// gives -4, then 1, which is an ink column.
bool CrossPatternInk(int x, int y) { return (x % 5 + 5) % 5 == 1 || (y % 4 + 4) % 4 == 2; }

// Reports 8 bits of colour, which makes the control paint unfocused selected rows in the workspace
// colour and leave out the pattern.
class ShallowListCtrl : public FCChkListCtrl {
protected:
    int ScreenDepth() const override { return 8; }
};

// The parts list's five columns: data ids 0, 2, 3, 4, 1 at positions 0 to 4.
void AddPartsColumns(FCChkListCtrl& list) {
    list.AddColumn(0, "Name", 204, FCChkListCtrl::kAlignLeft);
    list.AddColumn(2, "Size", 112, FCChkListCtrl::kAlignRight);
    list.AddColumn(3, "Packed", 109, FCChkListCtrl::kAlignRight);
    list.AddColumn(4, "Ratio", 49, FCChkListCtrl::kAlignRight);
    list.AddColumn(1, "Triangles", 111, FCChkListCtrl::kAlignRight);
}

// Fixed colours and size; no keyboard focus unless a test asks, since a shown window hands
// its focus to the list and that changes the selection colours.
void Prepare(FCChkListCtrl& list, QSize size, const QColor& window = kWindow) {
    list.setPalette(TestPalette(window));
    list.resize(size);
    list.setFocusPolicy(Qt::NoFocus);
}

QRgb Rgb(const QColor& c) { return c.rgb() & 0xffffffu; }
QRgb At(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xffffffu; }

// Shows the list headless at a fixed size and returns what its rows area looks like.
QImage Shot(FCChkListCtrl& list) {
    list.show();
    QApplication::processEvents();
    return list.viewport()->grab().toImage();
}

// The rectangle of (row, position) in viewport coordinates.
QRect CellRect(const FCChkListCtrl& list, int row, int position) {
    // The row gives top and height, the header gives left and width. In a list scrolled sideways
    // the left edge can be negative.
    QRect r = list.visualRect(list.model()->index(row, position));
    return QRect(list.header()->sectionViewportPosition(position), r.top(),
                 list.header()->sectionSize(position), r.height());
}

std::vector<QString> AllTexts(const FCChkListCtrl& list) {
    std::vector<QString> texts;
    for (int r = 0; r < list.GetRowCount(); ++r)
        for (int c = 0; c < list.GetColumnCount(); ++c) texts.push_back(list.GetItemText(r, c));
    return texts;
}

}  // namespace

TEST(FCChkListCtrl, ReadsACheckBoxOnlyFromTheExactNineCharacterEncoding) {
    struct Case {
        const char* text;
        std::optional<int> check;  // none: a text cell
    };
    // The prefix is eight characters and takes exactly one hex digit after it, in either case, so
    // F gives 15. The prefix itself must match in case and start the text; no digit, two digits or
    // a letter beyond f leaves a plain text with check -1.
    const Case kCases[] = {
        {"##CHECK:0", 0},  {"##CHECK:7", 7},   {"##CHECK:a", 10},        {"##CHECK:F", 15},
        {"##CHECK:e", 14}, {"##CHECK:", {}},   {"##CHECK:g", {}},        {"##CHECK:12", {}},
        {"##check:1", {}}, {" ##CHECK:1", {}}, {"##CHECK:fffffff2", {}}, {"", {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        FCCell cell = FCChkListCtrl::DecodeCell(QString::fromLatin1(c.text));
        if (c.check) {
            EXPECT_EQ(cell.kind, FCCell::kCheck);
            EXPECT_EQ(cell.check, *c.check);
            EXPECT_TRUE(cell.text.isEmpty());
        } else {
            EXPECT_EQ(cell.kind, FCCell::kText);
            EXPECT_EQ(cell.check, -1);
            EXPECT_EQ(cell.text, QString::fromLatin1(c.text));
        }
    }
}

TEST(FCChkListCtrl, EncodesTheStateModuloFifteen) {
    // Non-negative states leave a remainder from 0 to 14, which is one digit: 17 gives 2. The
    // remainder of -1 stays -1 and prints as eight hex digits, which makes 16 characters, so
    // DecodeCell reads it as text.
    const std::pair<int, const char*> kCases[] = {
        {0, "##CHECK:0"},  {5, "##CHECK:5"},  {14, "##CHECK:e"},
        {15, "##CHECK:0"}, {17, "##CHECK:2"}, {-1, "##CHECK:ffffffff"},
    };
    for (const auto& [state, text] : kCases) {
        SCOPED_TRACE(state);
        EXPECT_EQ(FCChkListCtrl::EncodeCheck(state), QString::fromLatin1(text));
    }
    EXPECT_EQ(FCChkListCtrl::DecodeCell(FCChkListCtrl::EncodeCheck(-1)).kind, FCCell::kText)
        << "a negative state must not come back as some other check state";
}

TEST(FCChkListCtrl, AddressesCellsByDataIdAndLeavesEverythingForAnUnknownOne) {
    UiTestApp();
    FCChkListCtrl list;
    AddPartsColumns(list);
    EXPECT_EQ(list.FindColumn(1), 4);
    EXPECT_EQ(list.FindColumn(9), -1);
    // Both the default and -1 append, and the return value is the new row's position.
    ASSERT_EQ(list.AddRow(), 0);
    ASSERT_EQ(list.AddRow(-1), 1);
    ASSERT_EQ(list.AddRow(0), 0) << "inserted above the others";
    EXPECT_TRUE(list.SetCellText(1, 1, "12 345"));
    EXPECT_EQ(list.GetItemText(1, 4), "12 345") << "data id 1 is the last column";
    EXPECT_TRUE(list.SetCheck(2, 3, 5));
    EXPECT_EQ(list.GetItemText(2, 2), "##CHECK:5");
    EXPECT_EQ(list.GetCheck(2, 3), 5);
    EXPECT_EQ(list.GetCheck(1, 1), -1) << "text cell";

    // A snapshot of all cells, since a refused write must leave not just its target but the whole
    // list unchanged.
    const std::vector<QString> before = AllTexts(list);
    EXPECT_FALSE(list.SetCellText(0, 9, "x"));
    EXPECT_FALSE(list.SetCheck(0, 9, 1));
    EXPECT_FALSE(list.SetCellText(3, 0, "x")) << "no such row";
    EXPECT_FALSE(list.SetCheck(-1, 0, 1));
    EXPECT_EQ(list.GetCheck(0, 9), -1);
    FCCell unknown = list.GetCell(0, 9);
    EXPECT_EQ(unknown.kind, FCCell::kText);
    EXPECT_TRUE(unknown.text.isEmpty());
    EXPECT_EQ(AllTexts(list), before);

    std::vector<int32_t> clicked;
    QObject::connect(&list, &FCChkListCtrl::columnClicked,
                     [&clicked](int32_t id) { clicked.push_back(id); });
    // Emitting the header's own signal stands in for a mouse click. The header speaks in
    // positions: 4 is id 1, and 1 is id 2.
    emit list.header()->sectionClicked(4);
    emit list.header()->sectionClicked(1);
    EXPECT_EQ(clicked, (std::vector<int32_t>{1, 2})) << "header clicks name the data id";
}

TEST(FCChkListCtrl, RestoresColumnWidthsByPositionAndWritesThemWhenDestroyed) {
    UiTestApp();
    // Declared before the lists because a list writes its widths here when it is destroyed, so the
    // settings must outlive them.
    MemorySettings key;
    key.SetNumber("cw#03", 77);
    key.SetString("cw#01", "wide");  // unreadable: the caller's width stays
    {
        FCChkListCtrl list;
        // Comes before the columns: the stored width for a position then replaces the one given to
        // AddColumn, so position 3 gets 77 instead of 49.
        list.SetPersistence(&key, "cw");
        AddPartsColumns(list);
        const int kExpected[] = {204, 112, 109, 77, 111};
        for (int i = 0; i < 5; ++i) EXPECT_EQ(list.GetColumnWidth(i), kExpected[i]) << i;
        list.SetColumnWidth(0, 150);
    }
    // The list is destroyed by now. The unreadable text at cw#01 has been replaced by the width in
    // use, and the changed first column is saved as 150.
    const std::pair<const char*, const char*> kWritten[] = {
        {"cw#00", "150"}, {"cw#01", "112"}, {"cw#02", "109"}, {"cw#03", "77"}, {"cw#04", "111"}};
    for (const auto& [name, value] : kWritten) EXPECT_EQ(key.GetString(name, "-"), value) << name;

    // The value names follow positions, whatever the titles of the next run.
    FCChkListCtrl again;
    again.SetPersistence(&key, "cw");
    EXPECT_EQ(again.AddColumn(7, "Anything", 10, FCChkListCtrl::kAlignLeft), 0);
    EXPECT_EQ(again.GetColumnWidth(0), 150);
    {
        FCChkListCtrl detached;
        detached.SetPersistence(&key, "cw");
        detached.AddColumn(0, "Name", 204, FCChkListCtrl::kAlignLeft);
        detached.SetColumnWidth(0, 99);
        // Without a settings pointer the destructor has nowhere to write, so the width 99 is
        // dropped and the earlier 150 stays.
        detached.SetPersistence(nullptr, "cw");
    }
    EXPECT_EQ(key.GetString("cw#00", "-"), "150") << "detached: nothing written";
}

TEST(FCChkListCtrl, TilesThePatternOverTheContentAndNotOverSelectedRows) {
    UiTestApp();
    const QRgb ink = 0xf7f7f7u;  // 255 x 0.97 = 247.35
    const QRgb paper = Rgb(kWindow);
    struct Case {
        const char* why;
        int width;
        int scroll;
    };
    // The columns take 360 pixels. A width of 420 leaves a strip of 60 on the right, and 300 makes
    // the list scroll. The offset 3 is no multiple of the pattern's 5, so a pattern fixed to the
    // window instead of the content would show up as mismatches.
    const Case kCases[] = {
        {"strip right of the columns", 420, 0},
        {"scrolled sideways", 300, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        FCChkListCtrl list;
        Prepare(list, QSize(c.width, 200));
        list.AddColumn(0, "A", 160, FCChkListCtrl::kAlignLeft);
        list.AddColumn(1, "B", 200, FCChkListCtrl::kAlignLeft);
        ASSERT_TRUE(list.SetBackgroundPattern(CrossPattern(), 0.03));
        for (int i = 0; i < 3; ++i) list.AddRow();
        list.SetRowSelected(1, true);
        // The scroll bar gets its range when the list is laid out, and a value outside the range
        // would be clamped.
        list.show();
        QApplication::processEvents();
        list.horizontalScrollBar()->setValue(c.scroll);
        ASSERT_EQ(list.horizontalScrollBar()->value(), c.scroll);
        QImage shot = Shot(list);
        const int originX = list.header()->sectionViewportPosition(0);
        ASSERT_EQ(originX, -c.scroll);
        const QRect selected = CellRect(list, 1, 0);
        int mismatches = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                // Subtracting the origin turns viewport x into content x: scrolled by 3, viewport
                // x = 3 is content x = 6, an ink column. The rows are not scrolled vertically, so
                // y is used as it is.
                QRgb want = CrossPatternInk(x - originX, y) ? ink : paper;
                // The selection ends with the last column, at x = 360 when unscrolled; right of
                // that the selected row still shows the pattern.
                if (y >= selected.top() && y <= selected.bottom() &&
                    x < originX + list.header()->length())
                    want = Rgb(QColor(127, 127, 227));  // halfway to the highlight
                mismatches += At(shot, x, y) != want;
            }
        }
        EXPECT_EQ(mismatches, 0) << "rows, the strip right of them and the area below share "
                                    "one pattern fixed to the content";
    }
}

TEST(FCChkListCtrl, TintsMonochromePatternPixelsFromTheWindowColour) {
    UiTestApp();
    struct Case {
        QColor window;
        double darkening;
        QColor ink;
    };
    const Case kCases[] = {
        {QColor(255, 255, 255), 0.03, QColor(247, 247, 247)},
        {QColor(255, 53, 0), 0.5, QColor(128, 27, 0)},  // halves round up
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.darkening);
        FCChkListCtrl list;
        Prepare(list, QSize(100, 80), c.window);
        list.SetBackgroundPattern(CrossPattern(), c.darkening);
        // No rows or columns are added, so this also covers the pattern on an empty list. Pixel
        // (1, 0) lies on the ink column and (0, 0) off both lines.
        QImage shot = Shot(list);
        EXPECT_EQ(At(shot, 1, 0), Rgb(c.ink));
        EXPECT_EQ(At(shot, 0, 0), Rgb(c.window));
    }
}

TEST(FCChkListCtrl, SelectedRowsShowTheHighlightWithFocusAndAMixWithout) {
    UiTestApp();
    struct Case {
        const char* why;
        bool shallow;
        bool focus;
        QColor selected;
        bool pattern;
    };
    const Case kCases[] = {
        {"deep, no focus", false, false, QColor(127, 127, 227), true},
        {"deep, focus", false, true, kHighlight, true},
        {"shallow, no focus", true, false, kWorkspace, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        std::unique_ptr<FCChkListCtrl> list =
            c.shallow ? std::make_unique<ShallowListCtrl>() : std::make_unique<FCChkListCtrl>();
        Prepare(*list, QSize(240, 120));
        list->AddColumn(0, "A", 200, FCChkListCtrl::kAlignLeft);
        list->SetBackgroundPattern(CrossPattern(), 0.03);
        list->AddRow();
        list->AddRow();
        list->SetRowSelected(0, true);
        list->SetFocusedRow(0);
        list->show();
        if (c.focus) {
            list->setFocusPolicy(Qt::StrongFocus);
            list->activateWindow();
            list->setFocus();
            QApplication::processEvents();
            if (!list->hasFocus()) GTEST_SKIP() << "this platform gives no keyboard focus";
        }
        QImage shot = Shot(*list);
        QRect row0 = CellRect(*list, 0, 0);
        QPoint inside = row0.center();
        EXPECT_EQ(At(shot, inside.x(), inside.y()), Rgb(c.selected));
        // Pattern column 1 of the unselected row: ink only when the pattern is drawn.
        QRect row1 = CellRect(*list, 1, 0);
        // Six pixels in is pattern x = 6, and 6 mod 5 = 1, so ink is due there whatever the row
        // height is.
        EXPECT_EQ(At(shot, row1.left() + 6, row1.top()), c.pattern ? 0xf7f7f7u : Rgb(kWindow));
        if (c.focus) {
            // The focus frame: dots of black and white by turns around the focused row.
            for (int x = row0.left(); x < row0.left() + 6; ++x) {
                QRgb here = At(shot, x, row0.top());
                EXPECT_TRUE(here == 0u || here == 0xffffffu) << x;
                // Black XOR white is 0xffffff, so this demands that neighbours be opposite without
                // fixing which colour comes first.
                EXPECT_EQ(here ^ At(shot, x + 1, row0.top()), 0xffffffu) << x;
            }
            EXPECT_EQ(At(shot, row0.left(), row0.top() + 1) ^ At(shot, row0.left(), row0.top() + 2),
                      0xffffffu)
                << "the left side too";
        } else {
            // Row 0 is still the focused row, but without keyboard focus its corner must show the
            // plain fill and no frame.
            EXPECT_EQ(At(shot, row0.left(), row0.top()), Rgb(c.selected));
        }
    }
}

TEST(FCChkListCtrl, DrawsCheckBoxesCentredAndTextByAlignment) {
    UiTestApp();
    FCChkListCtrl list;
    Prepare(list, QSize(420, 140));
    list.AddColumn(0, "Left", 100, FCChkListCtrl::kAlignLeft);
    list.AddColumn(1, "Right", 100, FCChkListCtrl::kAlignRight);
    list.AddColumn(2, "Centre", 100, FCChkListCtrl::kAlignCentre);
    list.AddColumn(3, "Box", 41, FCChkListCtrl::kAlignLeft);
    // Rows follow this order, and so does kExpect below. The last state combines two flags to show
    // that hidden wins over checked.
    const int kStates[] = {0, FCChkListCtrl::kChecked, FCChkListCtrl::kGreyed,
                           FCChkListCtrl::kHidden | FCChkListCtrl::kChecked};
    for (int state : kStates) {
        int row = list.AddRow();
        list.SetCheck(row, 3, state);
        for (int id = 0; id < 3; ++id) list.SetCellText(row, id, "888");
    }
    QImage shot = Shot(list);

    // Text: where the dark pixels of each cell of row 0 lie.
    for (int position = 0; position < 3; ++position) {
        SCOPED_TRACE(position);
        QRect cell = CellRect(list, 0, position);
        // Starting beyond the opposite edges leaves minX greater than maxX when no dark pixel is
        // found, which the assertion after the loop catches.
        int minX = cell.right() + 1, maxX = cell.left() - 1;
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x)
                if (qGray(shot.pixel(x, y)) < 100) {
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                }
        ASSERT_LE(minX, maxX) << "no text drawn";
        // All three gaps are computed, and the position picks the one its alignment should make
        // small: to the left edge, to the right edge, or between the two middles.
        const int kSlack[] = {minX - cell.left(), cell.right() - maxX,
                              std::abs((minX + maxX) / 2 - cell.center().x())};
        EXPECT_LE(kSlack[position], position == 2 ? 2 : 5) << "placed by the alignment";
        EXPECT_GE(minX, cell.left() + 2) << "2-pixel margin";
        EXPECT_LE(maxX, cell.right() - 2);
    }

    // Boxes: 11 x 11 at offsets ((41 - 11) / 2, (h - 11) / 2) in the cell.
    struct Expect {
        // Offsets inside a box run from 0 to 10. One diagonal has x = y, the other x + y = 10, so
        // (3, 3) and (7, 3) hit one line each, while (1, 5) misses both.
        QRgb inside;  // (1, 5): off both diagonals
        QRgb diagonal;
        QRgb outline;
    };
    const Expect kExpect[] = {
        {0xffffffu, 0xffffffu, 0u},
        {0xffffffu, 0u, 0u},
        {Rgb(kFace), Rgb(kFace), 0u},
        {0xffffffu, 0xffffffu, 0xffffffu},  // hidden: only the window colour
    };
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        QRect cell = CellRect(list, row, 3);
        QPoint box(cell.left() + 15, cell.top() + (cell.height() - 11) / 2);
        EXPECT_EQ(At(shot, box.x() + 1, box.y() + 5), kExpect[row].inside);
        EXPECT_EQ(At(shot, box.x() + 3, box.y() + 3), kExpect[row].diagonal);
        EXPECT_EQ(At(shot, box.x() + 7, box.y() + 3), kExpect[row].diagonal) << "second line";
        EXPECT_EQ(At(shot, box.x(), box.y()), kExpect[row].outline);
        EXPECT_EQ(At(shot, box.x() + 10, box.y() + 10), kExpect[row].outline);
        EXPECT_EQ(At(shot, box.x() + 11, box.y() + 5), 0xffffffu) << "11 pixels wide";
    }
}

TEST(FCChkListCtrl, DoubleClickOnABoxSetsOneStateInEverySelectedRowThatMayChange) {
    UiTestApp();
    FCChkListCtrl list;
    Prepare(list, QSize(300, 200));
    list.AddColumn(0, "Name", 100, FCChkListCtrl::kAlignLeft);
    list.AddColumn(7, "On", 40, FCChkListCtrl::kAlignLeft);
    const int kInitial[] = {0, 1, FCChkListCtrl::kGreyed, -2, 0};  // -2: row 3 holds text
    for (int row = 0; row < 5; ++row) {
        list.AddRow();
        list.SetItemData(row, 100 + row);
        if (kInitial[row] >= 0)
            list.SetCheck(row, 7, kInitial[row]);
        else
            list.SetCellText(row, 7, "text");
    }
    list.show();
    QApplication::processEvents();
    std::vector<std::tuple<int, int, int, qintptr>> changes;
    std::vector<int> doubleClicks;
    QObject::connect(&list, &FCChkListCtrl::checkChanged,
                     [&](int row, int32_t id, int32_t state, qintptr data) {
                         changes.emplace_back(row, id, state, data);
                     });
    QObject::connect(&list, &FCChkListCtrl::itemDoubleClicked,
                     [&](int row) { doubleClicks.push_back(row); });
    // The event goes straight to the viewport, and sendEvent returns after it is handled, so the
    // results can be read at once.
    auto doubleClick = [&list](QPoint at) {
        QMouseEvent event(QEvent::MouseButtonDblClick, QPointF(at),
                          QPointF(list.viewport()->mapToGlobal(at)), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &event);
    };
    auto box = [&list](int row) { return CellRect(list, row, 1).center(); };
    auto states = [&list] {
        std::vector<int> s;
        for (int row = 0; row < 5; ++row) s.push_back(list.GetCheck(row, 7));
        return s;
    };

    for (int row = 0; row < 4; ++row) list.SetRowSelected(row, true);
    // The clicked box decides the new state: row 0 goes from 0 to 1, and the selected rows get
    // that same 1 rather than being flipped one by one. Greyed row 2 and text row 3 are left out,
    // and row 4 is not selected.
    doubleClick(box(0));
    EXPECT_EQ(states(), (std::vector<int>{1, 1, 2, -1, 0}));
    EXPECT_EQ(changes, (decltype(changes){{0, 7, 1, 100}})) << "row 1 was already on";
    changes.clear();
    // Row 1 holds 1, so the target is 0; both rows now differ from it, and two signals come in row
    // order.
    doubleClick(box(1));
    EXPECT_EQ(states(), (std::vector<int>{0, 0, 2, -1, 0}));
    EXPECT_EQ(changes, (decltype(changes){{0, 7, 0, 100}, {1, 7, 0, 101}}));
    changes.clear();

    // An unselected row's box: that row alone becomes selected and changes.
    doubleClick(box(4));
    // Rows 0 to 3 were selected until now and must drop out, or rows 0 and 1 would change along
    // with row 4.
    EXPECT_EQ(list.GetSelectedCount(), 1);
    EXPECT_EQ(list.GetFocusedRow(), 4);
    EXPECT_EQ(states(), (std::vector<int>{0, 0, 2, -1, 1}));
    changes.clear();
    // A greyed box selects its row but keeps every state.
    doubleClick(box(2));
    EXPECT_TRUE(list.IsRowSelected(2));
    EXPECT_EQ(states(), (std::vector<int>{0, 0, 2, -1, 1}));
    EXPECT_TRUE(changes.empty());
    EXPECT_TRUE(doubleClicks.empty()) << "clicks on boxes are not passed on";

    // Beside the box, in the name, and on a text cell: an ordinary double click.
    doubleClick(box(0) + QPoint(8, 0));
    doubleClick(CellRect(list, 3, 0).center());
    doubleClick(box(3));
    // The box reaches 5 pixels from its centre, so 8 to the right is outside it yet inside the
    // 40-pixel column. Row 3 appears twice, once for its name and once for its text cell.
    EXPECT_EQ(doubleClicks, (std::vector<int>{0, 3, 3}));
    EXPECT_TRUE(changes.empty());
}

// A part may be called anything: a text that reads like the box encoding is still a text,
// read back and drawn as such, and only SetCheck makes boxes.
TEST(FCChkListCtrl, ShowsEveryTextAsTextEvenOneThatReadsLikeTheBoxEncoding) {
    UiTestApp();
    FCChkListCtrl list;
    Prepare(list, QSize(620, 140));
    AddPartsColumns(list);
    const char* kNames[] = {"##CHECK:1", "##CHECK:4", "##CHECK:0"};
    // SetCellText marks the cell as a text even where DecodeCell would read a box from the same
    // characters.
    for (const char* name : kNames) list.SetCellText(list.AddRow(), 0, QString::fromLatin1(name));
    const int boxRow = list.AddRow();
    list.SetCheck(boxRow, 0, 1);
    const QImage shot = Shot(list);
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(kNames[row]);
        const FCCell cell = list.GetCell(row, 0);
        EXPECT_EQ(cell.kind, FCCell::kText);
        EXPECT_EQ(cell.text, QString::fromLatin1(kNames[row]));
        EXPECT_EQ(list.GetCheck(row, 0), -1);
        EXPECT_EQ(list.model()->index(row, 0).data().toString(), QString::fromLatin1(kNames[row]));
    }
    // Text starts at the cell's left edge; a box sits in its middle.
    const auto inkAtLeft = [&](int row) {
        // The box is 11 wide in a 204-pixel column, so it begins 96 pixels in, well outside the 40
        // pixels counted here.
        const QRect cell = CellRect(list, row, 0);
        int ink = 0;
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x < cell.left() + 40; ++x) ink += At(shot, x, y) == 0;
        return ink;
    };
    for (int row = 0; row < 3; ++row) EXPECT_GT(inkAtLeft(row), 10) << kNames[row];
    EXPECT_EQ(inkAtLeft(boxRow), 0);
    EXPECT_EQ(list.GetCell(boxRow, 0).kind, FCCell::kCheck);
    EXPECT_EQ(list.GetCheck(boxRow, 0), 1);
    EXPECT_TRUE(list.model()->index(boxRow, 0).data().toString().isEmpty());
}

TEST(FCChkListCtrl, LoadsItsOwnBackgroundPictureForThePartsList) {
    UiTestApp();
    FCChkListCtrl list;
    EXPECT_FALSE(list.SetBackgroundPattern(999, 0.03));
    EXPECT_FALSE(list.HasBackgroundPattern());
    // Loaded before Prepare sets the palette; the count at the end expects the tint of that white
    // window, 255 x 0.97 = 247 or 0xf7.
    ASSERT_TRUE(list.SetBackgroundPattern(143, 0.03));
    Prepare(list, QSize(620, 180));
    AddPartsColumns(list);
    const char* kRows[][5] = {
        {"gear housing", "1 234 584", "412 337", "33%", "24 691"},
        {"##CHECK:1", "84", "84", "100%", "0"},
        {"bracket left", "560 084", "190 401", "34%", "11 200"},
        {"bracket right", "560 084", "190 398", "34%", "11 200"},
    };
    // The cells above are in display order; this maps each position to its data id, so the last
    // text of a row goes to id 1.
    const int kIds[] = {0, 2, 3, 4, 1};
    for (const auto& cells : kRows) {
        int row = list.AddRow();
        for (int c = 0; c < 5; ++c) list.SetCellText(row, kIds[c], cells[c]);
    }
    list.SetRowSelected(2, true);
    list.show();
    QApplication::processEvents();
    QImage shot = list.grab().toImage();
    WriteReviewPicture(shot, "FCChkListCtrl.png");
    int ink = 0;
    QImage rows = list.viewport()->grab().toImage();
    for (int y = 0; y < rows.height(); ++y)
        for (int x = 0; x < rows.width(); ++x) ink += At(rows, x, y) == 0xf7f7f7u;
    EXPECT_GT(ink, 500) << "the picture shows faintly behind the rows";
}
