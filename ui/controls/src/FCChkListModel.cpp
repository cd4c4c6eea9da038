/*
 * Stores the list as rows of parallel text and check vectors and answers the view's queries from
 * them. AppendColumn and InsertRow may run in either order, since both keep the two vectors of a
 * row as long as m_titles; the unchecked indexing in Text, IsCheck and SetText relies on that.
 * Changes of shape are wrapped in Qt's begin and end calls, and changes of content or height are
 * announced with dataChanged.
 */
#include "FCChkListModel.h"

#include <QSize>

int FCChkListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int FCChkListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_titles.size());
}

QVariant FCChkListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !IsRow(index.row())) return {};
    switch (role) {
        case Qt::DisplayRole:
            // Keyboard search and accessibility see what the row shows, not the encoding.
            if (IsCheck(index.row(), index.column())) return QString();
            return Text(index.row(), index.column());
        case Qt::SizeHintRole:
            // Every row is as high as the font asks; the view lays rows out from this.
            return QSize(0, m_rowHeight);
        default:
            return {};
    }
}

QVariant FCChkListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || size_t(section) >= m_titles.size())
        return {};
    if (role == Qt::DisplayRole) return m_titles[size_t(section)];
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
    // m_toolTips is sized only in SetToolTip, so it can be shorter than m_titles, for instance
    // when a column was appended later.
    if (role == Qt::ToolTipRole && size_t(section) < m_toolTips.size() &&
        !m_toolTips[size_t(section)].isEmpty())
        return m_toolTips[size_t(section)];
    return {};
}

Qt::ItemFlags FCChkListModel::flags(const QModelIndex& index) const {
    // Rows can be dragged out (the control's owner says what they carry).
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled
                           : Qt::NoItemFlags;
}

void FCChkListModel::AppendColumn(const QString& title) {
    int position = int(m_titles.size());
    beginInsertColumns(QModelIndex(), position, position);
    m_titles.push_back(title);
    for (Row& row : m_rows) {
        row.texts.emplace_back();
        row.checks.push_back(false);
    }
    endInsertColumns();
}

void FCChkListModel::SetToolTip(int column, const QString& text) {
    if (column < 0 || size_t(column) >= m_titles.size()) return;
    // Growing to the title count keeps earlier tips and gives columns without one an empty string,
    // which headerData treats as no tip.
    m_toolTips.resize(m_titles.size());
    m_toolTips[size_t(column)] = text;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

void FCChkListModel::InsertRow(int position) {
    beginInsertRows(QModelIndex(), position, position);
    Row row;
    row.texts.resize(m_titles.size());
    row.checks.resize(m_titles.size(), false);
    m_rows.insert(m_rows.begin() + position, std::move(row));
    endInsertRows();
}

void FCChkListModel::Clear() {
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

void FCChkListModel::SetText(int row, int column, const QString& text, bool check) {
    m_rows[size_t(row)].texts[size_t(column)] = text;
    m_rows[size_t(row)].checks[size_t(column)] = check;
    QModelIndex at = index(row, column);
    emit dataChanged(at, at, {Qt::DisplayRole});
}

void FCChkListModel::SetRowHeight(int height) {
    if (height == m_rowHeight) return;
    m_rowHeight = height;
    // Without a role list the signal covers all roles, the size hint included. An empty model
    // skips it, since row -1 gives no valid index.
    if (!m_rows.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}
