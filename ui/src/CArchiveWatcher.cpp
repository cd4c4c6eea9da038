#include "ui/CArchiveWatcher.h"

#include <QFileInfo>

#include "archive/CDocVnx.h"

CArchiveWatcher::CArchiveWatcher(CDocVnx& doc, QObject* parent) : QObject(parent), m_doc(doc) {
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMilliseconds);
    connect(&m_settle, &QTimer::timeout, this, &CArchiveWatcher::Look);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { m_settle.start(); });
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { m_settle.start(); });
}

void CArchiveWatcher::Follow() {
    const std::string& path = m_doc.GetPathName();
    if (path == m_path) {
        WatchFile();
        return;
    }
    if (const QStringList watched = m_watcher.files() + m_watcher.directories(); !watched.isEmpty())
        m_watcher.removePaths(watched);
    m_path = path;
    m_folder.clear();
    if (m_path.empty()) return;
    m_folder = QFileInfo(QString::fromStdString(m_path)).absolutePath().toStdString();
    m_watcher.addPath(QString::fromStdString(m_folder));
    WatchFile();
}

void CArchiveWatcher::WatchFile() {
    // A replaced or removed file drops out of the watch; the one now at the path is watched
    // again (also one that appears where there was none).
    if (m_path.empty()) return;
    const QString file = QString::fromStdString(m_path);
    if (!m_watcher.files().contains(file) && QFileInfo::exists(file)) m_watcher.addPath(file);
}

void CArchiveWatcher::Look() {
    WatchFile();
    // A question on screen runs the event loop in the middle of an operation: the model it
    // works on must not be replaced under it, so the look waits for the operation's end.
    if (m_doc.ReloadIfChanged() == CDocVnx::Reload::kBusy) m_settle.start();
}
