/*
 * Builds a dialog of fixed size that lists the figures of one part as text. The constructor
 * formats the values once, pairs them with their captions by index and keeps the value labels in
 * m_values, from which Value reads a row back.
 */
#include "ui/CPropertiesDlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

QString Figure(double value, int decimals) {
    return QString::fromStdString(FormatFigure(value, decimals));
}

}  // namespace

CPropertiesDlg::CPropertiesDlg(QWidget* parent, const QString& name, const PartFigures& f)
    : QDialog(parent) {
    setWindowTitle(tr("Properties of %1").arg(name));
    // A part without triangles gets a plain "no", as a count of open edges would tell nothing
    // about it. One open edge has its own wording for the singular.
    const QString closed =
        f.Closed() ? tr("yes")
        : f.triangles == 0
            ? tr("no")
            : (f.openEdges == 1 ? tr("no, 1 open edge")
                                : tr("no, %1 open edges").arg(Figure(double(f.openEdges), 0)));
    // The order here must match the captions below and the Row values, because Value uses a Row as
    // the index. The ratio is a fraction: 0.25 is shown as 25%.
    const QString rows[kRows] = {
        Figure(f.triangles, 0),
        Figure(f.vertices, 0),
        QStringLiteral("%1 \u00d7 %2 \u00d7 %3")
            .arg(Figure(f.size[0], 4), Figure(f.size[1], 4), Figure(f.size[2], 4)),
        Figure(f.volume, 3),
        Figure(f.area, 3),
        Figure(f.shells, 0),
        closed,
        Figure(double(f.nonManifoldEdges), 0),
        tr("%1 bytes").arg(Figure(double(f.binarySize), 0)),
        tr("%1 bytes").arg(Figure(double(f.packed), 0)),
        Figure(f.ratio * 100.0, 0) + QLatin1Char('%'),
    };
    const QString labels[kRows] = {
        tr("Triangles:"),
        tr("Vertices:"),
        tr("Size (x, y, z):"),
        tr("Volume:"),
        tr("Surface area:"),
        tr("Shells:"),
        tr("Closed surface:"),
        tr("Edges of three or more facets:"),
        tr("Size as STL file:"),
        tr("Packed:"),
        tr("Ratio:"),
    };
    auto* form = new QFormLayout;
    auto* title = new QLabel(name, this);
    // Plain text keeps a name containing something like "<b>" from being read as markup.
    title->setTextFormat(Qt::PlainText);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    form->addRow(tr("Name:"), title);
    for (int row = 0; row < kRows; ++row) {
        auto* value = new QLabel(rows[row], this);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(labels[row], value);
        m_values.push_back(value);
    }
    auto* units = new QLabel(tr("Sizes, volume and area are in the units of the STL file."), this);
    units->setForegroundRole(QPalette::PlaceholderText);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(units);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// The index is not checked, so the row must be less than kRows.
QString CPropertiesDlg::Value(Row row) const { return m_values[size_t(row)]->text(); }
