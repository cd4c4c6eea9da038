#pragma once

#include <QDialog>
#include <QString>
#include <functional>

class QLabel;

// "About Trivault": the program's picture, its version line and the program's home page, which
// opens in the web browser when clicked. Without a home page (the build's setting is empty)
// there is no link line.
class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    // `address` is the home page, empty for none; `openAddress` opens it (the application's
    // rule for web addresses).
    CAboutDlg(QWidget* parent, const QString& address,
              std::function<void(const QString&)> openAddress);

    QLabel& VersionLine() { return *m_version; }
    QLabel& LinkLine() { return *m_link; }

protected:
    void changeEvent(QEvent* event) override;

private:
    // The link in the link colour of the label's palette, which a theme may change at any time
    // (rich text takes its colours when it is set, not when it is drawn).
    void ShowLink();

    QString m_address;
    QLabel* m_version;
    QLabel* m_link;
    std::function<void(const QString&)> m_openAddress;
};
