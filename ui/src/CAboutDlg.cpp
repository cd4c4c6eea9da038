/*
 * Builds the About window with picture, version, texts and an optional web link, and keeps that
 * link readable when the theme changes. The constructor stores the address before it calls
 * ShowLink, which writes the link's markup from it, and changeEvent calls ShowLink again for a new
 * palette. A click on the link goes to the caller's callback, so the dialog opens nothing itself.
 */
#include "ui/CAboutDlg.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>

#include "app/AppTexts.h"
#include "ui/ToolbarImages.h"

CAboutDlg::CAboutDlg(QWidget* parent, const QString& address,
                     std::function<void(const QString&)> openAddress)
    : QDialog(parent), m_address(address), m_openAddress(std::move(openAddress)) {
    setWindowTitle(tr("About Trivault"));
    auto* picture = new QLabel(this);
    picture->setPixmap(DrawToolbarImage(ToolbarImage::kProgram, 48));
    m_version = new QLabel(
        tr("Trivault version %1").arg(QString::fromStdString(trivault::VersionNumber())), this);
    auto* summary = new QLabel(
        tr("Packs STL parts into VNX archives, the document format of Partscope, a 3-D viewer. "
           "The memory figure in the status bar is what Partscope needs to show an archive."),
        this);
    summary->setWordWrap(true);
    summary->setMaximumWidth(360);
    auto* licence = new QLabel(tr("Copyright 2026 Kestrova. All rights reserved: no licence "
                                  "to copy, change or pass it on is granted beyond what Kestrova "
                                  "grants in writing."),
                               this);
    licence->setObjectName(QStringLiteral("licence"));
    licence->setWordWrap(true);
    licence->setMaximumWidth(360);
    m_link = new QLabel(this);
    m_link->setTextFormat(Qt::RichText);
    ShowLink();
    m_link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    m_link->setVisible(!address.isEmpty());
    // QLabel emits this signal because it is not set to open links itself. With an empty callback
    // a click does nothing.
    connect(m_link, &QLabel::linkActivated, this, [this](const QString& link) {
        if (m_openAddress) m_openAddress(link);
    });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QGridLayout(this);
    layout->addWidget(picture, 0, 0, 4, 1, Qt::AlignTop);
    layout->addWidget(m_version, 0, 1);
    layout->addWidget(summary, 1, 1);
    layout->addWidget(licence, 2, 1);
    layout->addWidget(m_link, 3, 1);
    layout->addWidget(buttons, 4, 0, 1, 2);
    // The window follows the layout's size hint and cannot be resized by hand; the maximum width
    // on the wrapped texts keeps that hint narrow.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void CAboutDlg::ShowLink() {
    // In the palette's link colour, so that it reads on a dark theme as well as a light one.
    const QString colour = palette().color(QPalette::Link).name();
    // Escaping keeps a quote or an ampersand in the address from ending the href or being read as
    // markup. The two-argument arg() below fills both markers in one pass, so a "%2" inside the
    // address is left alone.
    const QString address = m_address.toHtmlEscaped();
    // The colour on the text inside the anchor: rich text gives the anchor itself the
    // application's link colour.
    m_link->setText(QStringLiteral("<a href=\"%1\"><span style=\"color: %2\">%1</span></a>")
                        .arg(address, colour));
}

// The colour is a fixed value inside the markup, so the label cannot follow a new palette until
// its text is written again.
void CAboutDlg::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_link) ShowLink();
}
