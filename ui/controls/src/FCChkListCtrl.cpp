#include "ui/FCChkListCtrl.h"

#include <QEvent>
#include <QFocusEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "FCChkListModel.h"
#include "platform/Settings.h"

namespace {

const QString kCheckPrefix = QStringLiteral("##CHECK:");
constexpr int kCheckBoxSize = 11;
constexpr int kTextMargin = 2;
// Row height beyond the font's own line height, so descenders keep clear of the next row.
constexpr int kRowPadding = 3;

int FloorMod(int value, int modulus) {
    int r = value % modulus;
    return r < 0 ? r + modulus : r;
}

// round(c x (1 - d)) with halves rounded up, per channel.
QColor Darken(const QColor& base, double darkening) {
    auto channel = [darkening](int c) {
        return std::clamp(int(std::floor(c * (1.0 - darkening) + 0.5)), 0, 255);
    };
    return QColor(channel(base.red()), channel(base.green()), channel(base.blue()));
}

QColor Mean(const QColor& a, const QColor& b) {
    return QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2, (a.blue() + b.blue()) / 2);
}

}  // namespace

FCChkListCtrl::FCChkListCtrl(QWidget* parent) : QTreeView(parent) {
    m_model = new FCChkListModel(this);
    setModel(m_model);
    setRootIsDecorated(false);
    setIndentation(0);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Dragging selected rows is the owner's to carry out (dragStarted); nothing is dropped here.
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    // The row formula (row - top row) x row height holds only when scrolling goes by rows.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    header()->setSectionsClickable(true);
    header()->setDefaultAlignment(Qt::AlignCenter);
    // Stored widths are applied as they are, however narrow.
    header()->setMinimumSectionSize(0);
    // The rows and the erase step cover the viewport between them; a fill by Qt underneath
    // would only flash the base colour.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    m_model->SetRowHeight(fontMetrics().height() + kRowPadding);

    connect(header(), &QHeaderView::sectionResized, this,
            [this](int position, int, int newSize) { OnSectionResized(position, newSize); });
    connect(header(), &QHeaderView::sectionClicked, this, [this](int position) {
        if (position >= 0 && size_t(position) < m_columns.size())
            emit columnClicked(m_columns[size_t(position)].dataId);
    });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { emit itemChanged(); });
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { emit itemChanged(); });
}

FCChkListCtrl::~FCChkListCtrl() { SaveColumnWidths(); }

QString FCChkListCtrl::EncodeCheck(int32_t state) {
    // Printed as an unsigned 32-bit value, so a negative state gives a longer text that reads
    // back as text, never as a different check state.
    return kCheckPrefix + QString::number(uint32_t(state % 15), 16);
}

FCCell FCChkListCtrl::DecodeCell(const QString& text) {
    FCCell cell;
    if (text.size() == kCheckPrefix.size() + 1 && text.startsWith(kCheckPrefix)) {
        bool ok = false;
        int state = QString(text.back()).toInt(&ok, 16);
        if (ok) {
            cell.kind = FCCell::kCheck;
            cell.check = state;
            return cell;
        }
    }
    cell.text = text;
    return cell;
}

// --- persistence ---

void FCChkListCtrl::SetPersistence(Settings* key, std::string_view prefix) {
    m_key = key;
    m_prefix = std::string(prefix);
}

std::string FCChkListCtrl::ColumnWidthName(int position) const {
    char digits[16];
    std::snprintf(digits, sizeof digits, "#%02d", position);
    return m_prefix + digits;
}

void FCChkListCtrl::SaveColumnWidths() {
    if (!m_key) return;
    for (int i = 0; i < GetColumnCount(); ++i)
        m_key->SetNumber(ColumnWidthName(i), GetColumnWidth(i));
}

// --- columns ---

int FCChkListCtrl::AddColumn(int32_t dataId, const QString& title, int width, int32_t alignment) {
    int position = int(m_columns.size());
    m_columns.push_back({dataId, alignment});
    // By position, not by title: the stored widths follow the order the columns are added in.
    if (m_key) width = m_key->GetNumber(ColumnWidthName(position), width);
    m_model->AppendColumn(title);
    header()->resizeSection(position, width);
    return position;
}

int FCChkListCtrl::FindColumn(int32_t dataId) const {
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].dataId == dataId) return int(i);
    return -1;
}

int FCChkListCtrl::GetColumnCount() const { return int(m_columns.size()); }

void FCChkListCtrl::SetColumnToolTip(int position, const QString& text) {
    m_model->SetToolTip(position, text);
}

void FCChkListCtrl::startDrag(Qt::DropActions) {
    if (GetSelectedCount() > 0) emit dragStarted();
}

int FCChkListCtrl::GetColumnWidth(int position) const {
    return position == m_slackColumn ? m_slackOwnWidth : header()->sectionSize(position);
}

int FCChkListCtrl::ShownColumnWidth(int position) const {
    return header()->isSectionHidden(position) ? 0 : header()->sectionSize(position);
}

void FCChkListCtrl::SetColumnWidth(int position, int width) {
    if (position == m_slackColumn) {
        m_slackOwnWidth = width;
        FitSlackColumn();
        return;
    }
    header()->resizeSection(position, width);
}

void FCChkListCtrl::SetSlackColumn(int position) {
    if (position == m_slackColumn) return;
    if (m_slackColumn >= 0) header()->resizeSection(m_slackColumn, m_slackOwnWidth);
    m_slackColumn = position >= 0 && position < GetColumnCount() ? position : -1;
    if (m_slackColumn >= 0) m_slackOwnWidth = header()->sectionSize(m_slackColumn);
    FitSlackColumn();
}

void FCChkListCtrl::FitSlackColumn() {
    if (m_slackColumn < 0 || m_fitting) return;
    int others = 0;
    for (int i = 0; i < GetColumnCount(); ++i)
        if (i != m_slackColumn) others += ShownColumnWidth(i);
    const int width = std::max(m_slackOwnWidth, viewport()->width() - others);
    if (header()->sectionSize(m_slackColumn) == width) return;
    m_fitting = true;
    header()->resizeSection(m_slackColumn, width);
    m_fitting = false;
}

void FCChkListCtrl::resizeEvent(QResizeEvent* event) {
    QTreeView::resizeEvent(event);
    FitSlackColumn();
}

// --- rows and cells ---

int FCChkListCtrl::AddRow(int position) {
    int count = m_model->rowCount();
    if (position < 0 || position > count) position = count;
    m_model->InsertRow(position);
    return position;
}

void FCChkListCtrl::DeleteAllRows() { m_model->Clear(); }

int FCChkListCtrl::GetRowCount() const { return m_model->rowCount(); }

bool FCChkListCtrl::SetCellText(int row, int32_t dataId, const QString& text) {
    int position = FindColumn(dataId);
    if (position < 0 || !m_model->IsRow(row)) return false;
    m_model->SetText(row, position, text);
    return true;
}

bool FCChkListCtrl::SetCheck(int row, int32_t dataId, int32_t state) {
    int position = FindColumn(dataId);
    if (position < 0 || !m_model->IsRow(row)) return false;
    m_model->SetText(row, position, EncodeCheck(state), true);
    return true;
}

FCCell FCChkListCtrl::GetCell(int row, int32_t dataId) const {
    int position = FindColumn(dataId);
    if (position < 0 || !m_model->IsRow(row)) return {};
    // Only a cell the control made a box reads as one: a part may be called anything,
    // "##CHECK:1" included, and is still shown as its name.
    const QString& text = m_model->Text(row, position);
    if (!m_model->IsCheck(row, position)) {
        FCCell cell;
        cell.text = text;
        return cell;
    }
    return DecodeCell(text);
}

int32_t FCChkListCtrl::GetCheck(int row, int32_t dataId) const {
    return GetCell(row, dataId).check;
}

QString FCChkListCtrl::GetItemText(int row, int position) const {
    if (!m_model->IsRow(row) || position < 0 || position >= GetColumnCount()) return {};
    return m_model->Text(row, position);
}

void FCChkListCtrl::SetItemData(int row, qintptr value) {
    if (m_model->IsRow(row)) m_model->SetItemData(row, value);
}

qintptr FCChkListCtrl::GetItemData(int row) const {
    return m_model->IsRow(row) ? m_model->ItemData(row) : 0;
}

// --- selection ---

int FCChkListCtrl::GetSelectedCount() const { return int(selectionModel()->selectedRows().size()); }

int FCChkListCtrl::GetNextSelectedRow(int after) const {
    for (int row = std::max(after + 1, 0); row < GetRowCount(); ++row)
        if (IsRowSelected(row)) return row;
    return -1;
}

bool FCChkListCtrl::IsRowSelected(int row) const {
    return m_model->IsRow(row) && selectionModel()->isRowSelected(row, QModelIndex());
}

void FCChkListCtrl::SetRowSelected(int row, bool selected) {
    if (!m_model->IsRow(row)) return;
    auto how = selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect;
    selectionModel()->select(m_model->index(row, 0), how | QItemSelectionModel::Rows);
}

void FCChkListCtrl::DeselectAllRows() { selectionModel()->clear(); }

int FCChkListCtrl::GetFocusedRow() const {
    QModelIndex current = selectionModel()->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void FCChkListCtrl::SetFocusedRow(int row) {
    QModelIndex at = m_model->IsRow(row) ? m_model->index(row, 0) : QModelIndex();
    selectionModel()->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
}

void FCChkListCtrl::SetShowSelectionAlways(bool on) {
    m_showSelectionAlways = on;
    viewport()->update();
}

// --- background ---

bool FCChkListCtrl::SetBackgroundPattern(int resourceId, double darkening) {
    return SetBackgroundPattern(QImage(QStringLiteral(":/trivault/bitmap/%1").arg(resourceId)),
                                darkening);
}

bool FCChkListCtrl::SetBackgroundPattern(const QImage& pattern, double darkening) {
    m_darkening = darkening;
    m_pattern = pattern;
    m_patternMonochrome = !pattern.isNull() && pattern.depth() == 1;
    RebuildTintedPattern();
    viewport()->update();
    return !m_pattern.isNull();
}

void FCChkListCtrl::RebuildTintedPattern() {
    if (m_pattern.isNull()) {
        m_tinted = QImage();
        return;
    }
    if (!m_patternMonochrome) {
        m_tinted = m_pattern.convertToFormat(QImage::Format_RGB32);
        return;
    }
    // A one-bit picture takes the window's colours: black pixels the tint, white the base.
    QColor base = palette().color(QPalette::Active, QPalette::Base);
    QRgb ink = Darken(base, m_darkening).rgb();
    QRgb paper = base.rgb();
    m_tinted = QImage(m_pattern.size(), QImage::Format_RGB32);
    for (int y = 0; y < m_pattern.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(m_tinted.scanLine(y));
        for (int x = 0; x < m_pattern.width(); ++x)
            line[x] = qGray(m_pattern.pixel(x, y)) < 128 ? ink : paper;
    }
}

bool FCChkListCtrl::PatternAvailable() const { return !m_tinted.isNull() && ScreenDepth() >= 16; }

int FCChkListCtrl::ScreenDepth() const { return depth(); }

// --- geometry ---

int FCChkListCtrl::RowHeight() const {
    // The first row's height once the view has laid it out; until then what it will be.
    int height = GetRowCount() > 0 ? rowHeight(m_model->index(0, 0)) : 0;
    return height > 0 ? height : fontMetrics().height() + kRowPadding;
}

int FCChkListCtrl::TopRow() const { return verticalScrollBar()->value(); }

QPoint FCChkListCtrl::ContentOrigin() const {
    return QPoint(-horizontalOffset(), -TopRow() * RowHeight());
}

QRect FCChkListCtrl::CheckBoxRect(const QRect& cellRect) {
    return QRect(cellRect.left() + (cellRect.width() - kCheckBoxSize) / 2,
                 cellRect.top() + (cellRect.height() - kCheckBoxSize) / 2, kCheckBoxSize,
                 kCheckBoxSize);
}

// --- drawing ---

FCChkListCtrl::RowColours FCChkListCtrl::ColoursFor(int row) const {
    const QPalette& pal = palette();
    auto colour = [&pal](QPalette::ColorRole role) { return pal.color(QPalette::Active, role); };
    RowColours c{colour(QPalette::Base), colour(QPalette::Text), false};
    if (!IsRowSelected(row)) return c;
    if (hasFocus()) {
        c = {colour(QPalette::Highlight), colour(QPalette::HighlightedText), true};
    } else if (m_showSelectionAlways) {
        // Between window and highlight, so an unfocused selection reads as weaker; too few
        // colours to mix on a shallow screen, where the workspace colour stands in.
        QColor background = ScreenDepth() >= 16
                                ? Mean(colour(QPalette::Base), colour(QPalette::Highlight))
                                : colour(QPalette::Mid);
        c = {background, colour(QPalette::ButtonText), true};
    }
    return c;
}

void FCChkListCtrl::paintEvent(QPaintEvent* event) {
    QPainter screen(viewport());
    EraseUncovered(screen);
    int rows = GetRowCount();
    if (rows == 0 || m_columns.empty()) return;
    int height = RowHeight();
    int top = TopRow();
    QPoint origin = ContentOrigin();
    int last = std::min(rows, top + viewport()->height() / height + 2);
    for (int row = top; row < last; ++row) {
        QRect rowRect(origin.x(), (row - top) * height, header()->length(), height);
        if (event->rect().intersects(rowRect)) DrawRow(screen, row, rowRect);
    }
}

void FCChkListCtrl::DrawRow(QPainter& screen, int row, const QRect& rowRect) {
    // Composed off-screen and copied in one piece, so a row never shows half drawn.
    qreal ratio = devicePixelRatioF();
    QSize pixels = (QSizeF(rowRect.size()) * ratio).toSize();
    if (m_rowBuffer.size() != pixels) m_rowBuffer = QImage(pixels, QImage::Format_RGB32);
    m_rowBuffer.setDevicePixelRatio(ratio);
    {
        QPainter p(&m_rowBuffer);
        p.translate(-rowRect.topLeft());  // row coordinates are viewport coordinates
        p.setFont(font());
        RowColours colours = ColoursFor(row);
        p.fillRect(rowRect, colours.background);
        bool pattern = !colours.selected && PatternAvailable();
        QPoint origin = ContentOrigin();
        int left = rowRect.left();
        for (int position = 0; position < GetColumnCount(); ++position) {
            const Column& column = m_columns[size_t(position)];
            QRect cellRect(left, rowRect.top(), ShownColumnWidth(position), rowRect.height());
            left += cellRect.width();
            if (cellRect.width() <= 0) continue;
            if (pattern) FillPattern(p, cellRect, origin);
            DrawCell(p, GetCell(row, column.dataId), cellRect, column.alignment, colours);
        }
        if (hasFocus() && GetFocusedRow() == row) {
            // A dotted black-on-white frame, readable on any row colour.
            QPen dotted(Qt::black, 0);
            dotted.setDashPattern({1.0, 1.0});
            p.setPen(dotted);
            p.setBackgroundMode(Qt::OpaqueMode);
            p.setBackground(Qt::white);
            p.setBrush(Qt::NoBrush);
            p.drawRect(rowRect.adjusted(0, 0, -1, -1));
        }
    }
    screen.drawImage(rowRect.topLeft(), m_rowBuffer);
}

void FCChkListCtrl::DrawCell(QPainter& p, const FCCell& cell, const QRect& cellRect,
                             int32_t alignment, const RowColours& colours) {
    p.save();
    p.setClipRect(cellRect);
    if (cell.kind == FCCell::kText) {
        QRect textRect = cellRect.adjusted(kTextMargin, 0, -kTextMargin, 0);
        Qt::Alignment horizontal = alignment == kAlignRight    ? Qt::AlignRight
                                   : alignment == kAlignCentre ? Qt::AlignHCenter
                                                               : Qt::AlignLeft;
        p.setClipRect(textRect, Qt::IntersectClip);
        p.setPen(colours.text);
        p.drawText(textRect, int(Qt::AlignTop | horizontal | Qt::TextSingleLine), cell.text);
    } else if (!(cell.check & kHidden)) {
        QRect box = CheckBoxRect(cellRect);
        QPalette::ColorRole fill = (cell.check & kGreyed) ? QPalette::Button : QPalette::Base;
        p.fillRect(box, palette().color(QPalette::Active, fill));
        p.setPen(QPen(Qt::black, 0));
        p.setBrush(Qt::NoBrush);
        p.drawRect(box.adjusted(0, 0, -1, -1));
        if (cell.check & kChecked) {
            p.drawLine(box.topLeft(), box.bottomRight());
            p.drawLine(box.bottomLeft(), box.topRight());
        }
    }
    p.restore();
}

// Pattern pixel (x mod W, y mod H) at content position (x, y), so the picture stays with the
// rows when they scroll. Copied as whole pieces of the picture: bands from the top, pieces
// from the left, each as large as the picture and the rectangle still allow.
void FCChkListCtrl::FillPattern(QPainter& p, const QRect& rect, QPoint origin) const {
    const int w = m_tinted.width();
    const int h = m_tinted.height();
    const int right = rect.left() + rect.width();
    const int bottom = rect.top() + rect.height();
    for (int y = rect.top(); y < bottom;) {
        int py = FloorMod(y - origin.y(), h);
        int band = std::min(h - py, bottom - y);
        for (int x = rect.left(); x < right;) {
            int px = FloorMod(x - origin.x(), w);
            int piece = std::min(w - px, right - x);
            p.drawImage(QPoint(x, y), m_tinted, QRect(px, py, piece, band));
            x += piece;
        }
        y += band;
    }
}

void FCChkListCtrl::FillBackground(QPainter& p, const QRect& rect, QPoint origin) const {
    if (rect.isEmpty()) return;
    if (PatternAvailable())
        FillPattern(p, rect, origin);
    else
        p.fillRect(rect, palette().color(QPalette::Active, QPalette::Base));
}

// Rows paint themselves; only the strips they leave are filled here: below the last row and
// right of the last column.
void FCChkListCtrl::EraseUncovered(QPainter& p) {
    QRect client = viewport()->rect();
    int rows = GetRowCount();
    if (rows == 0 || m_columns.empty()) {
        FillBackground(p, client, client.topLeft());
        return;
    }
    QPoint origin = ContentOrigin();
    int lastBottom = (rows - TopRow()) * RowHeight();
    int belowTop = std::min(lastBottom, client.height());
    FillBackground(p, QRect(0, belowTop, client.width(), client.height() - belowTop), origin);
    int rightLeft = std::min(client.width(), origin.x() + header()->length());
    FillBackground(p, QRect(rightLeft, 0, client.width() - rightLeft, belowTop), origin);
}

// --- events ---

void FCChkListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    QPoint at = event->position().toPoint();
    QModelIndex index = indexAt(at);
    int row = index.isValid() ? index.row() : -1;
    int position = index.isValid() ? index.column() : -1;
    if (row >= 0 && position >= 0 && size_t(position) < m_columns.size()) {
        int32_t dataId = m_columns[size_t(position)].dataId;
        FCCell clicked = GetCell(row, dataId);
        QRect cellRect(header()->sectionViewportPosition(position), visualRect(index).top(),
                       ShownColumnWidth(position), RowHeight());
        if (clicked.kind == FCCell::kCheck && CheckBoxRect(cellRect).contains(at)) {
            setFocus(Qt::MouseFocusReason);
            if (!IsRowSelected(row)) {
                selectionModel()->setCurrentIndex(
                    m_model->index(row, 0),
                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            }
            if (!(clicked.check & (kGreyed | kHidden))) {
                // One click sets the same state in every selected row, so a block of rows can
                // be switched together; greyed and hidden boxes keep theirs.
                int32_t state = (clicked.check & kChecked) ? 0 : 1;
                for (int r = GetNextSelectedRow(); r >= 0; r = GetNextSelectedRow(r)) {
                    FCCell cell = GetCell(r, dataId);
                    if (cell.kind != FCCell::kCheck || (cell.check & (kGreyed | kHidden))) continue;
                    if (cell.check == state) continue;
                    SetCheck(r, dataId, state);
                    emit checkChanged(r, dataId, state, GetItemData(r));
                }
                viewport()->repaint();
            }
            event->accept();
            return;
        }
    }
    QTreeView::mouseDoubleClickEvent(event);
    emit itemDoubleClicked(row);
}

void FCChkListCtrl::changeEvent(QEvent* event) {
    QTreeView::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_model->SetRowHeight(fontMetrics().height() + kRowPadding);
        doItemsLayout();
    } else if (event->type() == QEvent::PaletteChange) {
        RebuildTintedPattern();
        viewport()->update();
    }
}

// The selected rows change colour with the focus.
void FCChkListCtrl::focusInEvent(QFocusEvent* event) {
    QTreeView::focusInEvent(event);
    viewport()->update();
}

void FCChkListCtrl::focusOutEvent(QFocusEvent* event) {
    QTreeView::focusOutEvent(event);
    viewport()->update();
}

// Dragging a header divider moves every later column, so the whole list is redrawn at once
// rather than in pieces as the view's own layout catches up.
void FCChkListCtrl::OnSectionResized(int position, int newSize) {
    // A width the user gives the slack column by hand becomes its own; another column's
    // change moves the slack.
    if (!m_fitting) {
        if (position == m_slackColumn) m_slackOwnWidth = newSize;
        FitSlackColumn();
    }
    if (m_inSectionResize) return;
    m_inSectionResize = true;
    viewport()->repaint();
    m_inSectionResize = false;
}
