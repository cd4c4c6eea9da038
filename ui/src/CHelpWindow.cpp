/*
 * Shows local help pages in a window with buttons for going back, forward and to the contents.
 * ShowPage loads a page, fits the window to the screen the first time and brings it to the front.
 * Links clicked in a page come to Follow, which loads readable local files into the same browser
 * and gives other addresses to openOutside. Both openOutside and tell are function members set in
 * the constructor, so the desktop call and the message box can be replaced from outside.
 */
#include "ui/CHelpWindow.h"

#include <QAction>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTextBrowser>
#include <QToolBar>

#include "ui/MainFramePlacement.h"

namespace {

// The size wanted; ShowPage cuts it down where the work area is smaller, so 720 by 640 on a 700 by
// 600 area becomes 700 by 600.
constexpr QSize kFirstSize(720, 640);

}  // namespace

CHelpWindow::CHelpWindow(QWidget* parent) : QMainWindow(parent, Qt::Window) {
    setObjectName(QStringLiteral("help-window"));
    setWindowTitle(tr("Trivault Help"));
    m_browser = new QTextBrowser(this);
    m_browser->setOpenLinks(false);  // every link goes through Follow
    setCentralWidget(m_browser);
    QToolBar* bar = addToolBar(tr("Navigation"));
    bar->setObjectName(QStringLiteral("help-navigation"));
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonFollowStyle);
    QAction* back = bar->addAction(QIcon::fromTheme(QStringLiteral("go-previous")), tr("&Back"),
                                   m_browser, &QTextBrowser::backward);
    back->setShortcuts(QKeySequence::Back);
    QAction* forward = bar->addAction(QIcon::fromTheme(QStringLiteral("go-next")), tr("&Forward"),
                                      m_browser, &QTextBrowser::forward);
    forward->setShortcuts(QKeySequence::Forward);
    QAction* home = bar->addAction(QIcon::fromTheme(QStringLiteral("go-home")), tr("&Contents"),
                                   this, [this] { m_browser->setSource(m_home); });
    // Nothing has been visited yet. From here on the two availability signals below keep the
    // buttons in step with the browser's history.
    back->setEnabled(false);
    forward->setEnabled(false);
    connect(m_browser, &QTextBrowser::backwardAvailable, back, &QAction::setEnabled);
    connect(m_browser, &QTextBrowser::forwardAvailable, forward, &QAction::setEnabled);
    connect(m_browser, &QTextBrowser::anchorClicked, this, &CHelpWindow::Follow);
    // Reads the title from the document just loaded, so moving through the history renames the
    // window as well as following a link does.
    connect(m_browser, &QTextBrowser::sourceChanged, this,
            [this] { setWindowTitle(tr("%1 - Trivault Help").arg(m_browser->documentTitle())); });
    QAction* close = new QAction(tr("&Close"), this);
    close->setShortcuts({QKeySequence::Close, QKeySequence(Qt::Key_Escape)});
    connect(close, &QAction::triggered, this, &QWidget::close);
    // The action sits in no menu or toolbar; adding it to the window itself is what makes its
    // shortcuts work.
    addAction(close);
    (void)home;
    openOutside = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    tell = [this](const QString& text) { QMessageBox::warning(this, windowTitle(), text); };
}

void CHelpWindow::ShowPage(const QString& path) {
    const QUrl page = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    if (m_home.isEmpty()) m_home = page;
    m_browser->setSource(page);
    if (!m_placed) {
        // A size of the screen it opens on, wholly on it.
        const QScreen* screen = parentWidget() && parentWidget()->screen()
                                    ? parentWidget()->screen()
                                    : QGuiApplication::primaryScreen();
        const QRect work = screen ? screen->availableGeometry() : QRect();
        QRect rect(QPoint(), work.isEmpty() ? kFirstSize : kFirstSize.boundedTo(work.size()));
        rect.moveCenter(work.center());
        setGeometry(FitOnWorkArea(rect, work));
        m_placed = true;
    }
    show();
    raise();
    activateWindow();
}

void CHelpWindow::Follow(const QUrl& link) {
    const QUrl target = m_browser->source().resolved(link);
    if (target.isLocalFile() || target.scheme().isEmpty()) {
        if (QFileInfo(target.toLocalFile()).isReadable()) {
            m_browser->setSource(target);
            return;
        }
        tell(tr("The help page %1 cannot be found.").arg(target.toLocalFile()));
        return;
    }
    if (!openOutside(target))
        tell(tr("%1 could not be opened: no web browser or other program for such addresses is "
                "set up on this computer.")
                 .arg(target.toString()));
}
