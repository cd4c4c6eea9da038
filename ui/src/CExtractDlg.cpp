#include "ui/CExtractDlg.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CExtractDlg::CExtractDlg(QWidget* parent, const QString& what, const QString& folder)
    : QDialog(parent) {
    setWindowTitle(tr("Extract Parts"));
    m_what = new QLabel(tr("Write %1 as binary STL files into the folder:").arg(what), this);
    m_what->setTextFormat(Qt::PlainText);
    m_folder = new QLineEdit(folder, this);
    m_folder->setMinimumWidth(m_folder->fontMetrics().averageCharWidth() * 48);
    auto* browse = new QPushButton(tr("C&hoose..."), this);
    connect(browse, &QPushButton::clicked, this, &CExtractDlg::Browse);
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
    named();

    auto* row = new QHBoxLayout;
    row->addWidget(m_folder, 1);
    row->addWidget(browse);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_what);
    layout->addLayout(row);
    layout->addWidget(note);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString CExtractDlg::Folder() const { return m_folder->text().trimmed(); }

void CExtractDlg::Browse() {
    const QString chosen = QFileDialog::getExistingDirectory(this, tr("Extract Into"), Folder());
    if (!chosen.isEmpty()) m_folder->setText(chosen);
}
