#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <string>

class CDocVnx;

// Watches the archive a document shows, so that the window follows changes other programs make
// to it: when the file is replaced (saves rename a new file over the old one, which the watch
// of the file alone would lose, so its folder is watched too) the document reads it again
// (CDocVnx::ReloadIfChanged), which tells the views and the status line. What the document
// wrote itself is recognised by the document and changes nothing.
class CArchiveWatcher : public QObject {
    Q_OBJECT

public:
    // `doc` must outlive the watcher.
    explicit CArchiveWatcher(CDocVnx& doc, QObject* parent = nullptr);

    // Watches the document's current path (none while it is untitled). Cheap when the path is
    // the one watched already.
    void Follow();
    const std::string& WatchedPath() const { return m_path; }

    // Events come in bursts (a save creates, writes and renames a file); the document looks
    // once they have settled for this long, and again this much later while one of its
    // operations is under way.
    static constexpr int kSettleMilliseconds = 100;

private:
    void Look();
    void WatchFile();

    CDocVnx& m_doc;
    QFileSystemWatcher m_watcher;
    QTimer m_settle;
    std::string m_path;
    std::string m_folder;
};
