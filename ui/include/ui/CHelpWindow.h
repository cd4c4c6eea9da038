#pragma once

#include <QMainWindow>
#include <QString>
#include <QUrl>
#include <functional>

class QTextBrowser;

// The help pages in a window of the program's own, so that they open on a machine without a
// web browser: Back, Forward and Contents on its toolbar, links between the pages followed in
// the window. A link to an outside address goes to the desktop's browser; when none takes it,
// the window says so.
class CHelpWindow : public QMainWindow {
    Q_OBJECT

public:
    // `openOutside` opens an outside address, false when nothing could (by default the
    // desktop's handler); tests hand in their own.
    explicit CHelpWindow(QWidget* parent = nullptr);

    // Shows the page at `path` (a local file), and the window, raised.
    void ShowPage(const QString& path);
    QTextBrowser& Browser() { return *m_browser; }
    // What the window does with an outside link (http, https, mailto, ...): true when it went.
    std::function<bool(const QUrl&)> openOutside;
    // Called with the text of a failure to open something; by default a warning box.
    std::function<void(const QString&)> tell;

private:
    void Follow(const QUrl& link);

    QTextBrowser* m_browser;
    QUrl m_home;
    bool m_placed = false;
};
