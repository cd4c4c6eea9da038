/*
 * Supplies the desktop side of the program through Qt: the main frame, the help window, opening
 * files or addresses, and quitting.
 */
#include "ui/CQtDesktop.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMetaObject>
#include <QUrl>

#include "ui/CHelpWindow.h"
#include "ui/CMainFrame.h"

std::unique_ptr<CAppFrame> CQtDesktop::CreateMainFrame(CDocVnx& doc, CTrivaultApp& app) {
    return std::make_unique<CMainFrame>(doc, app, m_settings, m_status);
}

CQtDesktop::CQtDesktop(Settings* settings, QtStatusSink* status)
    : m_settings(settings), m_status(status) {}

CQtDesktop::~CQtDesktop() = default;

bool CQtDesktop::ShowHelpFile(const std::string& path) {
    // The help window is made on first use and kept, so later pages appear in the same one.
    if (!m_help) m_help = std::make_unique<CHelpWindow>();
    m_help->ShowPage(QString::fromStdString(path));
    return true;
}

bool CQtDesktop::OpenWithDefaultHandler(const std::string& pathOrAddress) {
    const QString text = QString::fromStdString(pathOrAddress);
    // A leading slash marks a local path, where "#" or "%" belongs to the name; other text is
    // parsed as an address.
    const QUrl url = text.startsWith(QLatin1Char('/')) ? QUrl::fromLocalFile(text) : QUrl(text);
    return QDesktopServices::openUrl(url);
}

void CQtDesktop::PostQuit() {
    // Queued, so that a quit asked for before the event loop runs still ends it.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}
