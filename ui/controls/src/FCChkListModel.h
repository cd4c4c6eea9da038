#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QtGlobal>
#include <vector>

// The item texts behind FCChkListCtrl: one text per (row, column position), stored as the
// caller set it (a check box is its encoded text, marked as one, so that a text that merely
// reads like the encoding stays a text), plus the column titles and one caller value per row. The
// control does all the drawing; the model serves the view's geometry, selection and keyboard
// handling.
class FCChkListModel final : public QAbstractTableModel {
public:
    explicit FCChkListModel(QObject* parent) : QAbstractTableModel(parent) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void AppendColumn(const QString& title);
    void SetToolTip(int column, const QString& text);
    // Requires: 0 <= position <= rowCount().
    void InsertRow(int position);
    void Clear();
    bool IsRow(int row) const { return row >= 0 && size_t(row) < m_rows.size(); }
    // Requires: IsRow(row) and a valid column.
    const QString& Text(int row, int column) const {
        return m_rows[size_t(row)].texts[size_t(column)];
    }
    // Whether the cell was made a check box (SetText with `check`), not merely given a text.
    bool IsCheck(int row, int column) const { return m_rows[size_t(row)].checks[size_t(column)]; }
    void SetText(int row, int column, const QString& text, bool check = false);
    qintptr ItemData(int row) const { return m_rows[size_t(row)].data; }
    void SetItemData(int row, qintptr data) { m_rows[size_t(row)].data = data; }
    void SetRowHeight(int height);

private:
    struct Row {
        std::vector<QString> texts;
        std::vector<bool> checks;
        qintptr data = 0;
    };
    std::vector<QString> m_titles;
    std::vector<QString> m_toolTips;
    std::vector<Row> m_rows;
    int m_rowHeight = 16;
};
