#include "ui/CQtDesktop.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMetaObject>
#include <QUrl>

#include "ui/CMainFrame.h"

std::unique_ptr<CAppFrame> CQtDesktop::CreateMainFrame(CDocVnx& doc, CTrivaultApp& app) {
    return std::make_unique<CMainFrame>(doc, app, m_settings, m_status);
}

bool CQtDesktop::OpenWithDefaultHandler(const std::string& pathOrAddress) {
    const QString text = QString::fromStdString(pathOrAddress);
    const QUrl url = text.startsWith(QLatin1Char('/')) ? QUrl::fromLocalFile(text) : QUrl(text);
    return QDesktopServices::openUrl(url);
}

void CQtDesktop::PostQuit() {
    // Queued, so that a quit asked for before the event loop runs still ends it.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}
