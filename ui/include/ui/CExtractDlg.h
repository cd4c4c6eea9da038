#pragma once

#include <QDialog>
#include <QString>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

// "Extract Parts": which parts are written (said in words: "the 3 checked parts") and the
// folder they go to, typed or chosen with Browse. Extract is enabled while a folder is named.
class CExtractDlg : public QDialog {
    Q_OBJECT

public:
    CExtractDlg(QWidget* parent, const QString& what, const QString& folder);

    // The folder as typed, without surrounding blanks.
    QString Folder() const;
    QLineEdit& FolderEdit() { return *m_folder; }
    QPushButton& ExtractButton() { return *m_extract; }
    QLabel& WhatLine() { return *m_what; }

private:
    void Browse();

    QLabel* m_what;
    QLineEdit* m_folder;
    QPushButton* m_extract;
};
