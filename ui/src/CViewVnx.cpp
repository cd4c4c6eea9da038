/*
 * Shows the parts of one archive document as a filtered, sorted table and lets the user check,
 * rename, preview and remove them. Document updates, filter edits and sort changes lead to Refill,
 * which rebuilds the rows; afterwards m_rows maps a row to an index in the archive's part list,
 * and m_rowKeys holds the folded name behind that row. The part list may change between rebuilds,
 * so selection, focus and checks are carried over by folded name, not by index. Commands find
 * their targets through PartsToTake or SelectedPartName. The widgets in m_panes are optional and
 * are tested for null before use.
 */
#include "ui/CViewVnx.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>
#include <memory>

#include "archive/CDocVnx.h"
#include "archive/MNumberFormat.h"
#include "foundation/MAscii.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "ui/CPreviewBar.h"
#include "ui/FCChkListCtrl.h"

namespace {

struct ColumnSpec {
    // Names the column in cell, sort and check calls. It is also the number stored as the sort
    // column, so changing an id changes what a saved setting refers to.
    int32_t dataId;
    // Only marked for translation here; tr looks it up when the constructor adds the column.
    const char* title;
    int width;
    int32_t alignment;
};
// The box column comes last: the stored widths are kept by position.
constexpr ColumnSpec kColumns[] = {
    {CViewVnx::kName, QT_TRANSLATE_NOOP("CViewVnx", "Name"), 204, FCChkListCtrl::kAlignLeft},
    {CViewVnx::kSize, QT_TRANSLATE_NOOP("CViewVnx", "Size"), 112, FCChkListCtrl::kAlignRight},
    {CViewVnx::kPacked, QT_TRANSLATE_NOOP("CViewVnx", "Packed"), 109, FCChkListCtrl::kAlignRight},
    {CViewVnx::kRatio, QT_TRANSLATE_NOOP("CViewVnx", "Ratio"), 49, FCChkListCtrl::kAlignRight},
    {CViewVnx::kTriangles, QT_TRANSLATE_NOOP("CViewVnx", "Triangles"), 111,
     FCChkListCtrl::kAlignRight},
    {CViewVnx::kCheck, "", 24, FCChkListCtrl::kAlignCentre},
};

// The values pass through double, which holds whole numbers exactly up to 2^53.
QString Grouped(double value) { return QString::fromStdString(FormatGroupedNumber(value, 0)); }

// The key under which checks, selection and focus are remembered. Names that differ only by what
// folding removes share one key.
std::string Folded(std::string_view name) { return AsciiToLower(name); }

// Names as a person sorts them: without regard to case, then as they are.
int CompareNames(const std::string& a, const std::string& b) {
    // "apple" comes before "Banana" here, although a plain byte compare would put the capital B
    // first. "Wheel" and "wheel" fold alike, so the second compare decides and W (87) comes before
    // w (119).
    const int folded = Folded(a).compare(Folded(b));
    return folded != 0 ? folded : a.compare(b);
}

}  // namespace

// Builds the widgets, restores the sort order, connects the signals and registers with the
// document last, when everything OnUpdate touches exists. The settings pointer may be null; the
// sort order then keeps its initial value and is not saved.
CViewVnx::CViewVnx(CDocVnx& doc, Settings* settings, QWidget* parent)
    : QWidget(parent),
      m_doc(doc),
      m_settings(settings),
      m_filter(new QLineEdit(this)),
      m_list(new FCChkListCtrl(this)),
      m_emptyText(new QLabel(m_list->viewport())) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_filter->setPlaceholderText(tr("Show only the parts whose name contains..."));
    m_filter->setClearButtonEnabled(true);
    m_filter->setAccessibleName(tr("Filter"));
    layout->addWidget(m_filter);
    layout->addWidget(m_list);
    m_list->SetShowSelectionAlways(true);
    m_list->SetPersistence(settings, settings_key::kColumnWidthPrefix);
    for (const ColumnSpec& c : kColumns)
        m_list->AddColumn(c.dataId, *c.title ? tr(c.title) : QString(), c.width, c.alignment);
    // The plain window colour: a pattern behind the rows only made them harder to read.
    // The name takes what the window gives the list beyond the other columns' widths.
    m_list->header()->setStretchLastSection(false);
    // The header and the list's layout calls want a column position while the table above speaks
    // in data ids; FindColumn turns one into the other and gives a negative number for an id it
    // does not have.
    m_list->SetSlackColumn(m_list->FindColumn(kName));
    m_list->header()->setSortIndicatorShown(true);
    m_emptyText->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_emptyText->setWordWrap(true);
    m_emptyText->setForegroundRole(QPalette::PlaceholderText);
    // The label lies over the rows' area, so clicks have to pass through it to the list.
    m_emptyText->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_emptyText->hide();
    // The viewport is watched for resizing, the field and the list for Esc; eventFilter tells them
    // apart by the watched object.
    m_list->viewport()->installEventFilter(this);
    m_filter->installEventFilter(this);
    m_list->installEventFilter(this);
    m_list->SetColumnToolTip(m_list->FindColumn(kCheck),
                             tr("Checked parts (double-click the box, or Space): Extract and "
                                "Remove take them, else the selected ones"));
    if (settings) {
        // A stored id that matches no column is ignored, and a stored order other than 1 means
        // ascending.
        const int32_t column = settings->GetNumber(settings_key::kSortColumn, kName);
        if (m_list->FindColumn(column) >= 0) m_sortColumn = column;
        m_sortOrder = settings->GetNumber(settings_key::kSortOrder, 0) == 1 ? Qt::DescendingOrder
                                                                            : Qt::AscendingOrder;
    }
    ShowSortIndicator();

    // The selection may change many times in one gesture; the preview follows once it settles.
    connect(m_list, &FCChkListCtrl::itemChanged, this, [this] {
        // Each change posts a call of its own. The calls run from the event loop and read the
        // selection as it stands by then, so none of them shows a state from the middle of the
        // gesture.
        QMetaObject::invokeMethod(this, &CViewVnx::UpdateDockedPreview, Qt::QueuedConnection);
        emit commandStatesChanged();
    });
    connect(m_list, &FCChkListCtrl::itemDoubleClicked, this, [this](int row) {
        // With Alt or Ctrl held a double-click asks for the part's properties; otherwise it opens
        // the large preview.
        const Qt::KeyboardModifiers mods = QApplication::keyboardModifiers();
        if (mods & (Qt::AltModifier | Qt::ControlModifier)) {
            if (PartAt(row) >= 0) emit propertiesRequested(PartAt(row));
            return;
        }
        OnPreview();
    });
    connect(m_list, &FCChkListCtrl::columnClicked, this,
            [this](int32_t dataId) { SortBy(dataId); });
    connect(m_list, &FCChkListCtrl::checkChanged, this,
            [this](int row, int32_t, int32_t state, qintptr) {
                const int part = PartAt(row);
                if (part < 0) return;
                // The check is remembered by name besides the list's own state, because Refill
                // throws the list's rows away and sets their boxes again from m_checked.
                const std::string name = Folded(m_doc.Archive().Parts()[size_t(part)].name);
                if (state & FCChkListCtrl::kChecked)
                    m_checked.insert(name);
                else
                    m_checked.erase(name);
                emit commandStatesChanged();
            });
    connect(m_list, &FCChkListCtrl::dragStarted, this, [this] { emit dragRequested(); });
    connect(m_filter, &QLineEdit::textChanged, this, [this] { Refill(true); });

    m_updates = m_doc.AddUpdateListener([this](int hint) { OnUpdate(hint); });
}

// The list writes its column widths itself when it goes.
CViewVnx::~CViewVnx() = default;

QString CViewVnx::CellText(const PartEntry& part, int32_t dataId) {
    switch (dataId) {
        case kName:
            // The placeholder is for display only: sorting and filtering use the real, empty name.
            return part.name.empty() ? tr("<no name>") : QString::fromStdString(part.name);
        case kTriangles:
            return Grouped(double(part.triangles));
        case kSize:
            return Grouped(double(part.size));
        case kPacked:
            return Grouped(double(part.packed));
        case kRatio:
            // The ratio is kept as a fraction, so 0.25 is shown as 25%.
            return Grouped(part.ratio * 100.0) + QLatin1Char('%');
        default:
            return {};
    }
}

// Turns a list row into an index in the archive's part list. It gives -1 for a row out of range,
// which includes the -1 that stands for no row, so callers can pass on a lookup result untested.
int CViewVnx::PartAt(int row) const {
    return row >= 0 && size_t(row) < m_rows.size() ? int(m_rows[size_t(row)]) : -1;
}

// Finds the first shown row whose name folds like the given one, or -1 when the filter hides the
// part or it is gone. The index test covers m_rows built from a longer part list than the present
// one.
int CViewVnx::RowOf(const std::string& name) const {
    const std::vector<PartEntry>& parts = m_doc.Archive().Parts();
    for (size_t row = 0; row < m_rows.size(); ++row)
        if (m_rows[row] < parts.size() && Folded(parts[m_rows[row]].name) == Folded(name))
            return int(row);
    return -1;
}

// Returns the indices of the parts to show, in display order, without touching the list. Blanks
// around the filter text do not count, so a filter of blanks alone shows every part.
std::vector<size_t> CViewVnx::SortedFilteredParts() const {
    const std::vector<PartEntry>& parts = m_doc.Archive().Parts();
    const QString filter = m_filter->text().trimmed();
    std::vector<size_t> rows;
    for (size_t i = 0; i < parts.size(); ++i)
        if (filter.isEmpty() ||
            QString::fromStdString(parts[i].name).contains(filter, Qt::CaseInsensitive))
            rows.push_back(i);
    // The column's own order first, then the name, then the model's order: equal keys keep
    // one order whatever the rows were before.
    const auto key = [&](size_t a, size_t b) -> int {
        const PartEntry& x = parts[a];
        const PartEntry& y = parts[b];
        // Gives -1, 0 or 1 by comparing, not subtracting, so the same helper serves counts, the
        // fractional ratio and the bools of the check column.
        const auto cmp = [](auto u, auto v) { return u < v ? -1 : v < u ? 1 : 0; };
        switch (m_sortColumn) {
            case kTriangles:
                return cmp(x.triangles, y.triangles);
            case kSize:
                return cmp(x.size, y.size);
            case kPacked:
                return cmp(x.packed, y.packed);
            case kRatio:
                return cmp(x.ratio, y.ratio);
            // The negation turns a checked part into false, which is less than true.
            case kCheck:
                // Checked first when ascending.
                return cmp(!m_checked.count(Folded(x.name)), !m_checked.count(Folded(y.name)));
            default:
                return CompareNames(x.name, y.name);
        }
    };
    const bool descending = m_sortOrder == Qt::DescendingOrder;
    // Descending reverses only the column's own key. Two parts of size 10 named "a" and "b" keep
    // the order a, b in both directions. The index as last resort leaves no two entries equal,
    // which matters because std::sort is not stable.
    std::sort(rows.begin(), rows.end(), [&](size_t a, size_t b) {
        if (const int k = key(a, b); k != 0) return descending ? k > 0 : k < 0;
        if (const int n = CompareNames(parts[a].name, parts[b].name); n != 0) return n < 0;
        return a < b;
    });
    return rows;
}

// Rebuilds all rows from the archive, the filter and the sort order. The old selection is read
// through m_rowKeys and not through m_rows, whose indices may already point at other parts. A part
// the filter hides loses its selection but keeps its check.
void CViewVnx::Refill(bool keepSelection) {
    const std::vector<PartEntry>& parts = m_doc.Archive().Parts();
    // By the names the rows showed: the part list may have changed under them.
    std::set<std::string> selected;
    // Stays empty when no row had the focus or the selection is not kept, and then no row is given
    // the focus below.
    std::string focused;
    if (keepSelection) {
        for (int row = m_list->GetNextSelectedRow(-1); row >= 0;
             row = m_list->GetNextSelectedRow(row))
            if (size_t(row) < m_rowKeys.size()) selected.insert(m_rowKeys[size_t(row)]);
        if (const int row = m_list->GetFocusedRow(); row >= 0 && size_t(row) < m_rowKeys.size())
            focused = m_rowKeys[size_t(row)];
    }
    // Checks of parts that went go with them.
    std::set<std::string> names;
    for (const PartEntry& part : parts) names.insert(Folded(part.name));
    // Either branch yields the next element, since erase returns the one after the erased; the
    // loop head must not advance as well.
    for (auto it = m_checked.begin(); it != m_checked.end();)
        it = names.count(*it) ? std::next(it) : m_checked.erase(it);

    // From here on the old rows are gone, so the selection and focus have to be collected before
    // this line. m_rows is replaced before the list is refilled, and the rows are added in its
    // order, as PartAt relies on.
    m_rows = SortedFilteredParts();
    m_rowKeys.clear();
    m_list->DeleteAllRows();
    for (size_t part : m_rows) {
        m_rowKeys.push_back(Folded(parts[part].name));
        const int row = m_list->AddRow();
        for (const ColumnSpec& c : kColumns)
            if (c.dataId != kCheck)
                m_list->SetCellText(row, c.dataId, CellText(parts[part], c.dataId));
        m_list->SetCheck(row, kCheck,
                         m_checked.count(Folded(parts[part].name)) ? FCChkListCtrl::kChecked : 0);
        // Without keepSelection the set is empty and nothing gets selected.
        if (selected.count(Folded(parts[part].name))) m_list->SetRowSelected(row, true);
        if (!focused.empty() && Folded(parts[part].name) == focused) m_list->SetFocusedRow(row);
    }
    UpdateEmptyText();
}

// Gives a text only when the archive has parts and the filter hides all of them. An empty archive
// gets no message.
QString CViewVnx::EmptyText() const {
    const QString filter = m_filter->text().trimmed();
    if (!m_rows.empty() || filter.isEmpty() || m_doc.Archive().Parts().empty()) return {};
    return tr("No part matches '%1'").arg(filter);
}

void CViewVnx::UpdateEmptyText() {
    const QString text = EmptyText();
    m_emptyText->setText(text);
    // Leaves 8 pixels on either side and 12 above: in a viewport 300 wide the label starts at 8
    // and is 284 wide. The geometry depends on the viewport, so this runs again on each resize.
    m_emptyText->setGeometry(m_list->viewport()->rect().adjusted(8, 12, -8, 0));
    m_emptyText->setVisible(!text.isEmpty());
}

// Opens an edit box over the name cell of the selected row. It does nothing unless exactly one row
// is selected, and an edit still open is dropped first without renaming.
void CViewVnx::BeginRename() {
    if (m_renameBox) EndRename(false);
    const QString name = SelectedPartName();
    if (name.isNull()) return;
    const int row = m_list->GetNextSelectedRow(-1);
    // Scrolling comes before measuring, because the rectangles below are in viewport coordinates
    // and move with the scroll position.
    m_list->scrollTo(m_list->model()->index(row, 0));
    const int column = m_list->FindColumn(kName);
    const QRect rowRect = m_list->visualRect(m_list->model()->index(row, 0));
    // The row's rectangle supplies only top and height; the horizontal place comes from the header
    // section of the name column.
    const QRect cell(m_list->header()->sectionViewportPosition(column), rowRect.top(),
                     m_list->ShownColumnWidth(column), rowRect.height());
    // The edit remembers the old name and not the row, so it still means the same part if the rows
    // are rebuilt meanwhile.
    m_renaming = name.toStdString();
    m_renameBox = new QLineEdit(name, m_list->viewport());
    m_renameBox->setObjectName(QStringLiteral("rename-box"));
    m_renameBox->setAccessibleName(tr("New name of %1").arg(name));
    m_renameBox->setGeometry(cell.adjusted(0, -2, 0, 2));
    m_renameBox->selectAll();
    // The note is a sibling of the box, placed just below it, and stays hidden until RenameProblem
    // has something to say.
    m_renameNote = new QLabel(m_list->viewport());
    m_renameNote->setAutoFillBackground(true);
    m_renameNote->setBackgroundRole(QPalette::ToolTipBase);
    m_renameNote->setForegroundRole(QPalette::ToolTipText);
    m_renameNote->setMargin(2);
    m_renameNote->hide();
    // Connected after the box got its first text, so opening it does not run the check. The note
    // is resized to its new text on each edit.
    connect(m_renameBox, &QLineEdit::textChanged, this, [this] {
        const QString problem = RenameProblem();
        m_renameNote->setText(problem);
        m_renameNote->adjustSize();
        m_renameNote->move(m_renameBox->geometry().bottomLeft() + QPoint(0, 1));
        m_renameNote->setVisible(!problem.isEmpty());
    });
    // If the name is refused, EndRename returns false and leaves the box open for another try.
    connect(m_renameBox, &QLineEdit::returnPressed, this, [this] { EndRename(true); });
    m_renameBox->installEventFilter(this);
    m_renameBox->show();
    m_renameBox->setFocus(Qt::OtherFocusReason);
}

// Says why the typed name cannot be taken, or returns an empty string if it can. The archive
// decides; the tests after that only choose a clearer wording for an empty or a taken name.
QString CViewVnx::RenameProblem() const {
    if (!m_renameBox) return {};
    const std::string to = m_renameBox->text().trimmed().toStdString();
    const Status s = m_doc.Archive().CheckNewPartName(m_renaming, to);
    if (s.ok()) return {};
    if (to.empty()) return tr("A part needs a name.");
    if (const int taken = m_doc.Archive().FindPart(to); taken >= 0)
        return tr("The archive has a part named %1 already.")
            .arg(QString::fromStdString(m_doc.Archive().Parts()[size_t(taken)].name));
    return QString::fromStdString(std::string(s.message()));
}

// Closes the edit box, renaming the part first if take is set. It returns false when the name was
// refused and the box stays open, and true when no box is open any more, so it may be called with
// none.
bool CViewVnx::EndRename(bool take) {
    if (!m_renameBox) return true;
    const std::string to = m_renameBox->text().trimmed().toStdString();
    // An unchanged name skips both the check and the document call and simply closes the box.
    if (take && to != m_renaming) {
        if (!RenameProblem().isEmpty()) return false;
        const Status s = m_doc.RenamePart(m_renaming, to);
        if (!s.ok() && s.code() == StatusCode::InvalidArgument) {
            // Another program took the name meanwhile: said where the name is asked for.
            m_renameNote->setText(QString::fromStdString(std::string(s.message())));
            m_renameNote->adjustSize();
            m_renameNote->show();
            return false;
        }
    }
    // Copied before m_renaming is cleared, to find the row again by name: a new name may have
    // moved it in the sort order.
    const std::string renamed = take ? to : m_renaming;
    // Moving the focus to the list below sends the box a FocusOut, which would bring eventFilter
    // back into this method. Removing the filter and clearing the pointer prevent that.
    m_renameBox->removeEventFilter(this);
    // This may run inside the box's own returnPressed signal or one of its events, so the box must
    // outlive the call; deleteLater destroys it from the event loop.
    m_renameBox->deleteLater();
    m_renameNote->deleteLater();
    m_renameBox = nullptr;
    m_renameNote = nullptr;
    m_renaming.clear();
    if (const int row = RowOf(renamed); row >= 0) {
        m_list->DeselectAllRows();
        m_list->SetRowSelected(row, true);
        m_list->SetFocusedRow(row);
    }
    m_list->setFocus();
    return true;
}

// Returning true stops an event here. While no edit is open m_renameBox is null and matches no
// watched object.
bool CViewVnx::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_renameBox) {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            EndRename(false);
            return true;
        }
        // Clicking elsewhere leaves a name that cannot be taken as it was.
        if (event->type() == QEvent::FocusOut && !EndRename(true)) EndRename(false);
        // The box still gets its other events, FocusOut included, to do its own work.
        return false;
    }
    if (watched == m_list->viewport() && event->type() == QEvent::Resize) UpdateEmptyText();
    // Esc takes the filter back, from the field or from the list it filters.
    if ((watched == m_filter || watched == m_list) && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !m_filter->text().isEmpty()) {
        // Clearing emits textChanged, which refills the list. With an empty filter Esc is left to
        // the widget that received it.
        m_filter->clear();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Brings the view in line with a changed document. Refill comes first, because the preview and the
// listeners of commandStatesChanged look parts up through m_rows.
void CViewVnx::OnUpdate(int hint) {
    // Added parts take their place in the order; the rows shown before stay selected.
    Refill(hint == CDocVnx::kHintFilesAdded);
    const CVnxArchive& archive = m_doc.Archive();
    SetPaneText(m_panes.totalTriangles,
                tr("Total triangles: %1").arg(Grouped(double(archive.TotalTriangles()))));
    SetPaneText(m_panes.memoryUsage,
                tr("Memory usage in Partscope: %1")
                    .arg(QString::fromStdString(archive.FormatMemoryEstimate())));

    // After a whole reload or an emptying the large preview is marked as not available; after a
    // removal it is asked to fetch again.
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

// A click on the column already sorted ascending turns it to descending; any other click sorts
// ascending. Three clicks on Size, coming from Name, give ascending, descending, ascending.
void CViewVnx::SortBy(int32_t dataId) {
    SortBy(dataId, dataId == m_sortColumn && m_sortOrder == Qt::AscendingOrder
                       ? Qt::DescendingOrder
                       : Qt::AscendingOrder);
}

// Ignores an id the list has no column for, so neither the members nor the settings take it. The
// members are set before Refill, which sorts by them.
void CViewVnx::SortBy(int32_t dataId, Qt::SortOrder order) {
    if (m_list->FindColumn(dataId) < 0) return;
    m_sortColumn = dataId;
    m_sortOrder = order;
    if (m_settings) {
        m_settings->SetNumber(settings_key::kSortColumn, dataId);
        m_settings->SetNumber(settings_key::kSortOrder, order == Qt::DescendingOrder ? 1 : 0);
    }
    ShowSortIndicator();
    Refill(true);
    emit commandStatesChanged();
}

void CViewVnx::ShowSortIndicator() {
    m_list->header()->setSortIndicator(m_list->FindColumn(m_sortColumn), m_sortOrder);
}

void CViewVnx::SetPaneText(QLabel* pane, const QString& text) {
    if (!pane) return;
    pane->setText(text);
    // The minimum width follows the text so that it is not cut: a text 120 wide with a margin of 2
    // asks for 120 + 4 + 4 = 128.
    pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(text) + 2 * pane->margin() + 4);
}

// Returns a null string unless exactly one row is selected and maps to a part. A part with an
// empty name gives an empty but not null string, so callers test isNull and not isEmpty.
QString CViewVnx::SelectedPartName() const {
    if (m_list->GetSelectedCount() != 1) return {};
    const int part = PartAt(m_list->GetNextSelectedRow(-1));
    const auto& parts = m_doc.Archive().Parts();
    return part >= 0 && size_t(part) < parts.size()
               ? QString::fromStdString(parts[size_t(part)].name)
               : QString();
}

// One selected part is fetched by name. No selection and several selected rows show two different
// states instead.
void CViewVnx::UpdateDockedPreview() {
    CPreviewBar* pane = m_panes.smallPreview;
    if (!pane) return;
    const int selected = m_list->GetSelectedCount();
    if (selected == 1) {
        if (const QString name = SelectedPartName(); !name.isNull()) {
            pane->SetName(name);
            pane->Fetch();
            return;
        }
    }
    pane->SetState(selected == 0 ? CPreviewBar::kNoFileSelected : CPreviewBar::kNotAvailable);
}

bool CViewVnx::CanRemove() const { return !PartsToTake().empty(); }

// Lists the checked parts in row order, and none while the box column is hidden. Only shown rows
// are visited, so a checked part that the filter hides is left out though m_checked still
// remembers it.
std::vector<size_t> CViewVnx::CheckedParts() const {
    std::vector<size_t> parts;
    if (!m_checksShown) return parts;
    for (int row = 0; row < m_list->GetRowCount(); ++row) {
        const int32_t check = m_list->GetCheck(row, kCheck);
        // A negative result has to be ruled out first: -1 has all bits set and would pass the mask
        // test as checked.
        if (check >= 0 && (check & FCChkListCtrl::kChecked) && PartAt(row) >= 0)
            parts.push_back(size_t(PartAt(row)));
    }
    return parts;
}

// The selection wins, and the checks count only when no row is selected. With parts 3 and 5
// checked and part 2 selected the result is part 2 alone.
std::vector<size_t> CViewVnx::PartsToTake() const {
    std::vector<size_t> parts;
    for (int row = m_list->GetNextSelectedRow(-1); row >= 0; row = m_list->GetNextSelectedRow(row))
        if (PartAt(row) >= 0) parts.push_back(size_t(PartAt(row)));
    return parts.empty() ? CheckedParts() : parts;
}

QString CViewVnx::CheckedPartsNote() const {
    const std::vector<size_t> checked = CheckedParts();
    // Both lists run in row order, so comparing them directly tells whether they name the same
    // parts; then there is nothing to point out.
    if (checked.empty() || m_list->GetSelectedCount() == 0 || checked == PartsToTake()) return {};
    return checked.size() == 1
               ? tr("This takes the selected parts; the checked part %1 is not taken.")
                     .arg(QString::fromStdString(m_doc.Archive().Parts()[checked[0]].name))
               : tr("This takes the selected parts; the %1 checked parts are not taken.")
                     .arg(checked.size());
}

// Hiding the column keeps m_checked as it is, so the checks count again once the column is shown.
void CViewVnx::SetChecksShown(bool shown) {
    m_checksShown = shown;
    m_list->header()->setSectionHidden(m_list->FindColumn(kCheck), !shown);
    emit commandStatesChanged();
}

void CViewVnx::ToggleChecks() {
    std::vector<int> rows;
    for (int row = m_list->GetNextSelectedRow(-1); row >= 0; row = m_list->GetNextSelectedRow(row))
        rows.push_back(row);
    if (rows.empty()) return;
    // A mixed selection becomes fully checked: with one of three rows checked all three end up
    // checked, and a second call clears them.
    const bool check = std::any_of(rows.begin(), rows.end(), [&](int row) {
        return !(m_list->GetCheck(row, kCheck) & FCChkListCtrl::kChecked);
    });
    const auto& parts = m_doc.Archive().Parts();
    for (int row : rows) {
        m_list->SetCheck(row, kCheck, check ? FCChkListCtrl::kChecked : 0);
        const std::string name = Folded(parts[size_t(PartAt(row))].name);
        if (check)
            m_checked.insert(name);
        else
            m_checked.erase(name);
    }
    m_list->viewport()->update();
    emit commandStatesChanged();
}

bool CViewVnx::CanPreview() const { return m_list->GetSelectedCount() == 1; }

void CViewVnx::OnRemove() {
    // Taken once, so that the parts asked about are the parts removed.
    const std::vector<size_t> parts = PartsToTake();
    // Asked once for all of them: the removal is written to the archive at once.
    if (!m_doc.ConfirmRemoval(parts, CheckedPartsNote().toStdString())) return;
    // All parts are marked before any is removed, since removing them one at a time could shift
    // the indices still waiting in the list.
    for (size_t part : parts) m_doc.MarkForRemoval(part);
    m_doc.RemoveMarkedParts();
    m_list->DeselectAllRows();
    UpdateDockedPreview();
    emit commandStatesChanged();
}

// Opens the large preview at the list's bottom right corner, in screen coordinates. The name is
// set before Fetch, as in UpdateDockedPreview.
void CViewVnx::OnPreview() {
    if (!CanPreview()) return;
    CPreviewBar* pane = m_panes.largePreview;
    const QString name = SelectedPartName();
    if (name.isNull() || !pane) return;
    pane->SetName(name);
    pane->ShowFloating(m_list->mapToGlobal(m_list->rect().bottomRight()));
    pane->Fetch();
}

void CViewVnx::OnActivateView() {
    m_list->setFocus();
    if (m_panes.smallPreview) m_panes.smallPreview->repaint();
    if (m_panes.largePreview) m_panes.largePreview->repaint();
}
