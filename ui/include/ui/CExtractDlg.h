#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

// "Extract Parts": which parts are written (said in words: "the 3 checked parts"), the
// folder they go to, typed or chosen with Browse, and the file format. Extract is enabled
// while a folder is named.
class CExtractDlg : public QDialog {
    Q_OBJECT

public:
    // `format` is the out form's name to start with (ParseMeshOutForm; another: binary STL).
    CExtractDlg(QWidget* parent, const QString& what, const QString& folder,
                const QString& format = QStringLiteral("stl"));

    // The folder as typed, without surrounding blanks.
    QString Folder() const;
    // The chosen format's name ("stl", "stl-ascii", "obj", "ply", "3mf").
    QString Format() const;
    QLineEdit& FolderEdit() { return *m_folder; }
    QComboBox& FormatBox() { return *m_format; }
    QPushButton& ExtractButton() { return *m_extract; }
    QLabel& WhatLine() { return *m_what; }

private:
    void Browse();

    QLabel* m_what;
    QLineEdit* m_folder;
    QComboBox* m_format;
    QPushButton* m_extract;
};
