#pragma once

#include <QDialog>
#include <functional>

class QLabel;

// "About Trivault": the program's picture, its version line and the maker's address, which
// opens in the web browser when clicked.
class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    // `openAddress` opens the link text (the application's rule for web addresses).
    CAboutDlg(QWidget* parent, std::function<void(const QString&)> openAddress);

    QLabel& VersionLine() { return *m_version; }
    QLabel& LinkLine() { return *m_link; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* m_version;
    QLabel* m_link;
    std::function<void(const QString&)> m_openAddress;
};
