#pragma once

#include <QImage>
#include <QString>
#include <QTreeView>
#include <QtGlobal>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class FCChkListModel;
class Settings;

// What a caller reads from a cell.
struct FCCell {
    enum Kind : int32_t { kText = 0, kCheck = 1 };
    int32_t kind = kText;
    QString text;        // the text of a text cell, empty for a check box
    int32_t check = -1;  // check bits of a check box, -1 for a text cell
};

// A report list that draws every row itself. Columns are addressed by a caller-chosen data id,
// not by position; a cell holds either text or a check box (stored in the cell's text as
// "##CHECK:" and one hexadecimal digit, and marked as a box: a text set with SetCellText is
// always shown as text, whatever it reads); unselected rows show a faint picture tiled over the
// list content; the column widths can be kept in a settings key between runs.
//
// Selection is by whole rows, several at a time. Rows are drawn one at a time into an
// off-screen image and copied to the screen in one piece; the erase step touches only what no
// row covers, so refilling or scrolling the list does not flicker.
class FCChkListCtrl : public QTreeView {
    Q_OBJECT

public:
    // Check bits of a check-box cell.
    static constexpr int32_t kChecked = 1;
    static constexpr int32_t kGreyed = 2;  // drawn on the button face, not toggled by clicks
    static constexpr int32_t kHidden = 4;  // not drawn, not toggled
    // Column alignments (text cells).
    static constexpr int32_t kAlignLeft = 0;
    static constexpr int32_t kAlignRight = 1;
    static constexpr int32_t kAlignCentre = 2;

    explicit FCChkListCtrl(QWidget* parent = nullptr);
    // Writes the column widths (SaveColumnWidths) while the columns still exist.
    ~FCChkListCtrl() override;

    // The cell text that stands for a check box: "##CHECK:" and the state modulo 15 in lower
    // case hexadecimal (so 15 reads back as 0).
    static QString EncodeCheck(int32_t state);
    // How a check-box cell's stored text reads back: a text of exactly 9 characters starting
    // with "##CHECK:" (case-sensitive) and ending in a hexadecimal digit (either case) is a
    // check box; every other text is a text cell. Cells given a text are never decoded.
    static FCCell DecodeCell(const QString& text);

    // --- persistence ---
    // Keeps the column widths in `key` under the names prefix + "#00", "#01", ... by column
    // position. Null switches persistence off. Borrowed: the settings must outlive the control
    // or be detached (null) before it goes.
    void SetPersistence(Settings* key, std::string_view prefix);
    // The value name of column position i: prefix + "#" + at least two decimal digits.
    std::string ColumnWidthName(int position) const;
    // Writes every column's current width under its value name; nothing without persistence.
    void SaveColumnWidths();

    // --- columns (only ever added) ---
    // Appends a column with the title centred in the header. A readable number stored under
    // the column's value name replaces `width`. Returns the new position.
    int AddColumn(int32_t dataId, const QString& title, int width, int32_t alignment);
    // Position of the first column with that data id, or -1.
    int FindColumn(int32_t dataId) const;
    // The text the column's header shows when the pointer rests on it.
    void SetColumnToolTip(int position, const QString& text);
    int GetColumnCount() const;
    // Requires: 0 <= position < GetColumnCount(). The width the column keeps (and stores):
    // for the slack column the width it has of its own, without what the window lends it.
    int GetColumnWidth(int position) const;
    void SetColumnWidth(int position, int width);
    // The column at `position` (-1: none) also takes whatever width the list has beyond the
    // columns' own, so that the columns fill the list; it never gets narrower than its own.
    void SetSlackColumn(int position);
    // The width the column is drawn at now (0 while hidden).
    int ShownColumnWidth(int position) const;

    // --- rows and cells ---
    // Inserts a row of empty cells at `position` (-1 or past the end: at the end) and returns
    // its index.
    int AddRow(int position = -1);
    void DeleteAllRows();
    int GetRowCount() const;
    // False (nothing changed) for an unknown data id or row. SetCellText makes a text cell of
    // any text; SetCheck makes a check box.
    bool SetCellText(int row, int32_t dataId, const QString& text);
    bool SetCheck(int row, int32_t dataId, int32_t state);
    // An unknown data id or row reads as an empty text cell.
    FCCell GetCell(int row, int32_t dataId) const;
    // Check bits, or -1 for a text cell, an unknown data id or row.
    int32_t GetCheck(int row, int32_t dataId) const;
    // The raw text of (row, column position); empty when out of range.
    QString GetItemText(int row, int position) const;
    // A caller's value carried by the row, handed back with checkChanged.
    void SetItemData(int row, qintptr value);
    qintptr GetItemData(int row) const;

    // --- selection ---
    int GetSelectedCount() const;
    // The first selected row after `after` (-1: from the top), or -1.
    int GetNextSelectedRow(int after = -1) const;
    bool IsRowSelected(int row) const;
    void SetRowSelected(int row, bool selected);
    // Every row loses its selected and focused states.
    void DeselectAllRows();
    // The row with the focus mark, or -1.
    int GetFocusedRow() const;
    void SetFocusedRow(int row);
    // Whether selected rows stay marked while the control has no focus (on by default).
    void SetShowSelectionAlways(bool on);

    // --- background ---
    // Loads bitmap `resourceId` of the program's resources (":/trivault/bitmap/<id>") as the
    // tiled background with darkening amount d (0.03: black pattern pixels at 97 % of the
    // window colour). False, and no pattern, when the bitmap cannot be loaded.
    bool SetBackgroundPattern(int resourceId, double darkening);
    // The same with a picture of the caller's; a null image leaves no pattern.
    bool SetBackgroundPattern(const QImage& pattern, double darkening);
    bool HasBackgroundPattern() const { return !m_pattern.isNull(); }

signals:
    // The selection or the focus mark changed.
    void itemChanged();
    // A double click outside any check box; row is -1 off the rows.
    void itemDoubleClicked(int row);
    // A double click on a check box set `state` in the cell (row, dataId).
    void checkChanged(int row, int32_t dataId, int32_t state, qintptr itemData);
    // The header of the column was clicked (the caller decides whether to sort).
    void columnClicked(int32_t dataId);
    // The selected rows are being dragged (a press on a selected row, then a move past the
    // drag distance); the caller starts the drag with what they stand for.
    void dragStarted();

protected:
    // Bits per pixel of the screen the control is on; below 16 no pattern is drawn and
    // unfocused selected rows take the workspace colour.
    virtual int ScreenDepth() const;

    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    struct Column {
        int32_t dataId = 0;
        int32_t alignment = kAlignLeft;
    };
    struct RowColours {
        QColor background;
        QColor text;
        bool selected = false;
    };

    RowColours ColoursFor(int row) const;
    bool PatternAvailable() const;
    void RebuildTintedPattern();
    int RowHeight() const;
    int TopRow() const;
    // Content origin in viewport coordinates: left edge of column 0 and top of row 0.
    QPoint ContentOrigin() const;
    void DrawRow(QPainter& screen, int row, const QRect& rowRect);
    void DrawCell(QPainter& p, const FCCell& cell, const QRect& cellRect, int32_t alignment,
                  const RowColours& colours);
    void FillPattern(QPainter& p, const QRect& rect, QPoint origin) const;
    void FillBackground(QPainter& p, const QRect& rect, QPoint origin) const;
    void EraseUncovered(QPainter& p);
    // The check box's 11 x 11 square inside a cell.
    static QRect CheckBoxRect(const QRect& cellRect);
    void OnSectionResized(int position, int newSize);
    // Gives the slack column the width the others leave.
    void FitSlackColumn();
    void resizeEvent(QResizeEvent* event) override;

    Settings* m_key = nullptr;
    std::string m_prefix;
    std::vector<Column> m_columns;
    FCChkListModel* m_model = nullptr;  // owned by this widget (Qt parent)
    QImage m_pattern;                   // as loaded
    QImage m_tinted;                    // in window colours, ready to copy
    double m_darkening = 0.0;
    bool m_patternMonochrome = false;
    bool m_showSelectionAlways = true;
    bool m_inSectionResize = false;
    int m_slackColumn = -1;
    int m_slackOwnWidth = 0;  // the slack column's own width
    bool m_fitting = false;
    QImage m_rowBuffer;
};
