/*
 * Asks where to extract parts and in which file format, and writes no files itself. The caller
 * passes in the starting folder and format and reads the answers back through Folder and Format
 * once the dialog is accepted. Extract stays disabled while the folder is blank, so accepting by
 * that button implies a folder name.
 */
#include "ui/CExtractDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

CExtractDlg::CExtractDlg(QWidget* parent, const QString& what, const QString& folder,
                         const QString& format)
    : QDialog(parent) {
    setWindowTitle(tr("Extract Parts"));
    m_what = new QLabel(tr("Write %1 into the folder:").arg(what), this);
    // Keeps characters such as "<" in the given description from being read as markup.
    m_what->setTextFormat(Qt::PlainText);
    m_folder = new QLineEdit(folder, this);
    m_folder->setMinimumWidth(m_folder->fontMetrics().averageCharWidth() * 48);
    auto* browse = new QPushButton(tr("C&hoose..."), this);
    connect(browse, &QPushButton::clicked, this, &CExtractDlg::Browse);
    m_format = new QComboBox(this);
    const struct {
        const char* name;
        const char* text;
    } kFormats[] = {
        {"stl", QT_TR_NOOP("Binary STL (.stl)")},    {"stl-ascii", QT_TR_NOOP("ASCII STL (.stl)")},
        {"obj", QT_TR_NOOP("Wavefront OBJ (.obj)")}, {"ply", QT_TR_NOOP("PLY (.ply)")},
        {"3mf", QT_TR_NOOP("3MF (.3mf)")},
    };
    // Each entry carries its short name as data, so Format returns that name whatever the language
    // or order of the list.
    for (const auto& f : kFormats) m_format->addItem(tr(f.text), QString::fromLatin1(f.name));
    // An unknown format gives -1 from findData, which becomes 0, binary STL; "obj" gives 2.
    m_format->setCurrentIndex(std::max(0, m_format->findData(format)));
    auto* formatLabel = new QLabel(tr("&Format:"), this);
    formatLabel->setBuddy(m_format);
    auto* note =
        new QLabel(tr("A file that is there already is replaced only when you say so."), this);
    note->setForegroundRole(QPalette::PlaceholderText);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    m_extract = buttons->addButton(tr("&Extract"), QDialogButtonBox::AcceptRole);
    m_extract->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    const auto named = [this] { m_extract->setEnabled(!Folder().isEmpty()); };
    connect(m_folder, &QLineEdit::textChanged, this, named);
    // The starting text was set before the connection, so the button's first state has to be
    // worked out here.
    named();

    auto* row = new QHBoxLayout;
    row->addWidget(m_folder, 1);
    row->addWidget(browse);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_what);
    layout->addLayout(row);
    auto* formatRow = new QHBoxLayout;
    formatRow->addWidget(formatLabel);
    formatRow->addWidget(m_format, 1);
    layout->addLayout(formatRow);
    layout->addWidget(note);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Trimmed, so a folder of blanks alone counts as empty and disables Extract.
QString CExtractDlg::Folder() const { return m_folder->text().trimmed(); }

QString CExtractDlg::Format() const { return m_format->currentData().toString(); }

// Setting the text emits textChanged, which updates the Extract button too; a cancelled chooser
// changes nothing.
void CExtractDlg::Browse() {
    const QString chosen = QFileDialog::getExistingDirectory(this, tr("Extract Into"), Folder());
    if (!chosen.isEmpty()) m_folder->setText(chosen);
}
