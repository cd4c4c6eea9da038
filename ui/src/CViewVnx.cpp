#include "ui/CViewVnx.h"

#include <QLabel>
#include <QMetaObject>
#include <QStatusBar>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>
#include <memory>

#include "archive/CDocVnx.h"
#include "archive/MNumberFormat.h"
#include "ui/CPreviewBar.h"
#include "ui/FCChkListCtrl.h"

namespace {

struct ColumnSpec {
    int32_t dataId;
    const char* title;
    int width;
    int32_t alignment;
};
constexpr ColumnSpec kColumns[] = {
    {CViewVnx::kName, "Name", 204, FCChkListCtrl::kAlignLeft},
    {CViewVnx::kSize, "Size", 112, FCChkListCtrl::kAlignRight},
    {CViewVnx::kPacked, "Packed", 109, FCChkListCtrl::kAlignRight},
    {CViewVnx::kRatio, "Ratio", 49, FCChkListCtrl::kAlignRight},
    {CViewVnx::kTriangles, "Triangles", 111, FCChkListCtrl::kAlignRight},
};
constexpr int kListPatternBitmap = 143;
constexpr double kListPatternDarkening = 0.03;

QString Grouped(double value) { return QString::fromStdString(FormatGroupedNumber(value, 0)); }

}  // namespace

CViewVnx::CViewVnx(CDocVnx& doc, Settings* settings, QWidget* parent)
    : QWidget(parent), m_doc(doc), m_list(new FCChkListCtrl(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
    m_list->SetShowSelectionAlways(true);
    m_list->SetPersistence(settings, "cw");
    for (const ColumnSpec& c : kColumns)
        m_list->AddColumn(c.dataId, QString::fromLatin1(c.title), c.width, c.alignment);
    m_list->SetBackgroundPattern(kListPatternBitmap, kListPatternDarkening);

    // The selection may change many times in one gesture; the preview follows once it settles.
    connect(m_list, &FCChkListCtrl::itemChanged, this, [this] {
        QMetaObject::invokeMethod(this, &CViewVnx::UpdateDockedPreview, Qt::QueuedConnection);
        emit commandStatesChanged();
    });
    connect(m_list, &FCChkListCtrl::itemDoubleClicked, this, [this](int) { OnPreview(); });

    m_self = std::make_shared<CViewVnx*>(this);
    m_doc.AddUpdateListener([self = m_self](int hint) {
        if (*self) (*self)->OnUpdate(hint);
    });
}

// The list writes its column widths itself when it goes.
CViewVnx::~CViewVnx() { *m_self = nullptr; }

QString CViewVnx::CellText(const PartEntry& part, int32_t dataId) {
    switch (dataId) {
        case kName:
            return part.name.empty() ? QStringLiteral("<no name>")
                                     : QString::fromStdString(part.name);
        case kTriangles:
            return Grouped(double(part.triangles));
        case kSize:
            return Grouped(double(part.size));
        case kPacked:
            return Grouped(double(part.packed));
        case kRatio:
            return Grouped(part.ratio * 100.0) + QLatin1Char('%');
        default:
            return {};
    }
}

void CViewVnx::OnUpdate(int hint) {
    m_list->DeleteAllRows();
    for (const PartEntry& part : m_doc.Archive().Parts()) {
        const int row = m_list->AddRow();
        for (const ColumnSpec& c : kColumns)
            m_list->SetCellText(row, c.dataId, CellText(part, c.dataId));
    }
    const CVnxArchive& archive = m_doc.Archive();
    SetPaneText(m_panes.totalTriangles,
                QStringLiteral("Total triangles: ") + Grouped(double(archive.TotalTriangles())));
    SetPaneText(m_panes.memoryUsage, QStringLiteral("Memory usage in Partscope: ") +
                                         QString::fromStdString(archive.FormatMemoryEstimate()));

    if (hint == CDocVnx::kHintAll || hint == CDocVnx::kHintEmptied) {
        m_list->DeselectAllRows();
        if (m_panes.largePreview) m_panes.largePreview->SetState(CPreviewBar::kNotAvailable);
    } else if (hint == CDocVnx::kHintPartsRemoved) {
        m_list->DeselectAllRows();
        if (m_panes.largePreview) m_panes.largePreview->Fetch();
    }
    UpdateDockedPreview();
    emit commandStatesChanged();
}

void CViewVnx::SetPaneText(QLabel* pane, const QString& text) {
    if (!pane) return;
    pane->setText(text);
    pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(text) + 2 * pane->margin() + 4);
}

void CViewVnx::UpdateDockedPreview() {
    CPreviewBar* pane = m_panes.smallPreview;
    if (!pane) return;
    const int selected = m_list->GetSelectedCount();
    if (selected == 1) {
        const size_t row = size_t(m_list->GetNextSelectedRow(-1));
        const auto& parts = m_doc.Archive().Parts();
        if (row < parts.size()) {
            pane->SetName(QString::fromStdString(parts[row].name));
            pane->Fetch();
            return;
        }
    }
    pane->SetState(selected == 0 ? CPreviewBar::kNoFileSelected : CPreviewBar::kNotAvailable);
}

bool CViewVnx::CanRemove() const { return !RowsToRemove().empty(); }

std::vector<size_t> CViewVnx::RowsToRemove() const {
    std::vector<size_t> rows;
    for (int row = 0; row < m_list->GetRowCount(); ++row) {
        const bool ticked =
            std::any_of(std::begin(kColumns), std::end(kColumns), [&](const ColumnSpec& c) {
                const int32_t check = m_list->GetCheck(row, c.dataId);
                return check >= 0 && (check & FCChkListCtrl::kChecked);
            });
        if (ticked) rows.push_back(size_t(row));
    }
    if (!rows.empty()) return rows;
    for (int row = m_list->GetNextSelectedRow(-1); row >= 0; row = m_list->GetNextSelectedRow(row))
        rows.push_back(size_t(row));
    return rows;
}

bool CViewVnx::CanPreview() const { return m_list->GetSelectedCount() == 1; }

void CViewVnx::OnRemove() {
    const std::vector<size_t> rows = RowsToRemove();
    // Asked once for all of them: the removal is written to the archive at once.
    if (!m_doc.ConfirmRemoval(rows)) return;
    for (size_t row : rows) m_doc.MarkForRemoval(row);
    m_doc.RemoveMarkedParts();
    m_list->DeselectAllRows();
    UpdateDockedPreview();
    emit commandStatesChanged();
}

void CViewVnx::OnPreview() {
    if (!CanPreview()) return;
    const size_t row = size_t(m_list->GetNextSelectedRow(-1));
    const auto& parts = m_doc.Archive().Parts();
    CPreviewBar* pane = m_panes.largePreview;
    if (row >= parts.size() || !pane) return;
    pane->SetName(QString::fromStdString(parts[row].name));
    pane->ShowFloating(m_list->mapToGlobal(m_list->rect().bottomRight()));
    pane->Fetch();
}

void CViewVnx::OnActivateView() {
    m_list->setFocus();
    if (m_panes.smallPreview) m_panes.smallPreview->repaint();
    if (m_panes.largePreview) m_panes.largePreview->repaint();
}
