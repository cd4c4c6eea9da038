#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

class CDocVnx;
class CPreviewBar;
class FCChkListCtrl;
class QLabel;
class Settings;
struct PartEntry;

// The parts list: one row per part of the open archive, the totals in the status bar, and the
// commands on the selection (remove the selected parts, show the large preview of one).
class CViewVnx : public QWidget {
    Q_OBJECT

public:
    // Columns by data id (cells are addressed by data id, not by position).
    enum Column : int32_t { kName = 0, kTriangles = 1, kSize = 2, kPacked = 3, kRatio = 4 };

    // Where the view publishes what it shows; any of them may be null. Borrowed: they belong
    // to the main window, which outlives the view's use of them.
    struct Panes {
        CPreviewBar* smallPreview = nullptr;
        CPreviewBar* largePreview = nullptr;
        QLabel* totalTriangles = nullptr;  // pane 133
        QLabel* memoryUsage = nullptr;     // pane 134
    };

    // Listens to `doc` for its update hints; `settings` keeps the column widths (may be null).
    CViewVnx(CDocVnx& doc, Settings* settings, QWidget* parent = nullptr);
    ~CViewVnx() override;

    void SetPanes(const Panes& panes) { m_panes = panes; }
    FCChkListCtrl& List() { return *m_list; }

    // Rebuilds the rows and totals from the part list and applies the hint's selection rule.
    void OnUpdate(int hint);
    // Removes the checked parts, or else the selected ones (command 32772, the Delete key),
    // once the user agreed to the document's question.
    void OnRemove();
    // The rows OnRemove takes: those with a ticked box in any column, or else the selected
    // rows; in list order.
    std::vector<size_t> RowsToRemove() const;
    // Shows the large preview of the one selected part (command 32777).
    void OnPreview();
    bool CanRemove() const;
    bool CanPreview() const;
    // The view became active: the list takes the focus, both previews repaint.
    void OnActivateView();

    // The texts a row shows for a part, by data id.
    static QString CellText(const PartEntry& part, int32_t dataId);

signals:
    // The selection changed or the rows were rebuilt: command states may have changed.
    void commandStatesChanged();

private:
    void UpdateDockedPreview();
    void SetPaneText(QLabel* pane, const QString& text);

    CDocVnx& m_doc;
    FCChkListCtrl* m_list;
    Panes m_panes;
    // What the document's listener reaches; cleared when the view goes (the document has no
    // way to forget a listener).
    std::shared_ptr<CViewVnx*> m_self;
};
