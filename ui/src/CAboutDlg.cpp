#include "ui/CAboutDlg.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>

#include "app/CTrivaultApp.h"
#include "ui/ToolbarImages.h"

CAboutDlg::CAboutDlg(QWidget* parent, std::function<void(const QString&)> openAddress)
    : QDialog(parent), m_openAddress(std::move(openAddress)) {
    setWindowTitle(QStringLiteral("About Trivault"));
    auto* picture = new QLabel(this);
    picture->setPixmap(DrawToolbarImage(ToolbarImage::kProgram, 48));
    m_version = new QLabel(QString::fromStdString(trivault::AboutVersionLine()), this);
    auto* copyright = new QLabel(QStringLiteral("Packs STL parts into VNX archives."), this);
    m_link = new QLabel(QString::fromStdString(trivault::HelpPageText(trivault::kHelpHomeAddress)),
                        this);
    QPalette blue = m_link->palette();
    blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
    m_link->setPalette(blue);
    m_link->setCursor(Qt::PointingHandCursor);
    m_link->installEventFilter(this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QGridLayout(this);
    layout->addWidget(picture, 0, 0, 3, 1, Qt::AlignTop);
    layout->addWidget(m_version, 0, 1);
    layout->addWidget(copyright, 1, 1);
    layout->addWidget(m_link, 2, 1);
    layout->addWidget(buttons, 3, 0, 1, 2);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

bool CAboutDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_link && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (m_openAddress) m_openAddress(m_link->text());
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
