#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/CDocVnx.h"

class CPreviewBar;
class FCChkListCtrl;
class QLabel;
class QLineEdit;
class Settings;
struct PartEntry;

// The parts list: one row per part of the open archive (those whose name holds the filter's
// text), in the order of the column the user sorted by; the totals of the whole archive in the
// status bar; a box per row to check parts with; and the commands on the checked or selected
// parts (remove, extract, drag out) and on the one selected part (preview, properties).
//
// Rows are not parts: row r shows part PartAt(r) of the document's list, whose order is the
// model's. Selection and checks are kept by part name across every rebuild of the rows.
class CViewVnx : public QWidget {
    Q_OBJECT

public:
    // Columns by data id (cells are addressed by data id, not by position).
    enum Column : int32_t {
        kName = 0,
        kTriangles = 1,
        kSize = 2,
        kPacked = 3,
        kRatio = 4,
        kCheck = 5,  // the box that checks a part
    };

    // Where the view publishes what it shows; any of them may be null. Borrowed: they belong
    // to the main window, which outlives the view's use of them.
    struct Panes {
        CPreviewBar* smallPreview = nullptr;
        CPreviewBar* largePreview = nullptr;
        QLabel* totalTriangles = nullptr;  // pane 133
        QLabel* memoryUsage = nullptr;     // pane 134
    };

    // Listens to `doc` for its update hints; `settings` keeps the column widths and the sort
    // order (may be null).
    CViewVnx(CDocVnx& doc, Settings* settings, QWidget* parent = nullptr);
    ~CViewVnx() override;

    void SetPanes(const Panes& panes) { m_panes = panes; }
    FCChkListCtrl& List() { return *m_list; }
    QLineEdit& Filter() { return *m_filter; }

    // Rebuilds the rows and totals from the part list and applies the hint's selection rule.
    void OnUpdate(int hint);
    // Removes the selected parts, or else the checked ones (command 32772, the Delete key),
    // once the user agreed to the document's question, which says which of the two it takes
    // when both are there and differ.
    void OnRemove();
    // The parts Remove and Extract take, as indices of the document's part list in row order:
    // those of the selected rows (what the user sees marked), or else, with nothing selected
    // and the boxes shown, of the rows with a ticked box.
    std::vector<size_t> PartsToTake() const;
    // The parts of the rows shown with a ticked box (none while the boxes are hidden).
    std::vector<size_t> CheckedParts() const;
    // Whether PartsToTake is the selection while there are ticked boxes that differ from it:
    // the words a question then adds about the boxes ("the 2 checked parts stay"), else empty.
    QString CheckedPartsNote() const;
    // Shows or hides the column of boxes; while hidden, every command takes the selection.
    void SetChecksShown(bool shown);
    bool ChecksShown() const { return m_checksShown; }
    // Starts renaming the one selected part in its row: a name box over its name, which refuses
    // (and says why) a name the archive cannot take; Enter renames, Esc leaves it.
    void BeginRename();
    // The name box while a rename is under way, else null; and why it refuses what it holds
    // (empty while it would take it).
    QLineEdit* RenameBox() const { return m_renameBox; }
    QString RenameProblem() const;
    // Ends the rename: with `take`, renames (when the box's name can be taken; otherwise the
    // box stays and says why). False while the box stays.
    bool EndRename(bool take);

    // The text the list shows when the filter leaves no row ("No part matches 'zzz'"); empty
    // while rows are shown or nothing is filtered.
    QString EmptyText() const;
    // Shows the large preview of the one selected part (command 32777).
    void OnPreview();
    bool CanRemove() const;
    bool CanPreview() const;
    // The view became active: the list takes the focus, both previews repaint.
    void OnActivateView();

    // Sorts by the column of `dataId`; the same column again turns the order round.
    void SortBy(int32_t dataId);
    void SortBy(int32_t dataId, Qt::SortOrder order);
    int32_t SortColumn() const { return m_sortColumn; }
    Qt::SortOrder SortOrder() const { return m_sortOrder; }
    // The part a row shows (an index of the document's part list); -1 off the rows.
    int PartAt(int row) const;
    // The row that shows the part of that name, or -1 (filtered out, or no such part).
    int RowOf(const std::string& name) const;
    // The one selected part's name, empty unless exactly one row is selected.
    QString SelectedPartName() const;
    // Checks or clears the box of the selected rows: all checked when any was not.
    void ToggleChecks();

    // The texts a row shows for a part, by data id.
    static QString CellText(const PartEntry& part, int32_t dataId);

signals:
    // The selection changed or the rows were rebuilt: command states may have changed.
    void commandStatesChanged();
    // A double click with Alt or Ctrl on the row of `part`: its properties are asked for.
    void propertiesRequested(int part);
    // The selected rows are being dragged out of the list.
    void dragRequested();

private:
    void Refill(bool keepSelection);
    std::vector<size_t> SortedFilteredParts() const;
    void ShowSortIndicator();
    void UpdateDockedPreview();
    void SetPaneText(QLabel* pane, const QString& text);
    void UpdateEmptyText();
    bool eventFilter(QObject* watched, QEvent* event) override;

    CDocVnx& m_doc;
    Settings* m_settings;
    QLineEdit* m_filter;
    FCChkListCtrl* m_list;
    QLabel* m_emptyText;  // over the list when the filter leaves no row
    QLineEdit* m_renameBox = nullptr;
    QLabel* m_renameNote = nullptr;  // under the box: why it refuses the name
    std::string m_renaming;          // the name of the part being renamed
    Panes m_panes;
    bool m_checksShown = true;
    std::vector<size_t> m_rows;          // the part each row shows
    std::vector<std::string> m_rowKeys;  // and its name, case folded, when the rows were made
    std::set<std::string> m_checked;     // names (case folded) of the checked parts
    int32_t m_sortColumn = kName;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    // Last, so that the view stops hearing from the document before anything else of it goes.
    CDocVnx::ListenerToken m_updates;
};
