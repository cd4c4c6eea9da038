#pragma once

#include <QDialog>

#include "app/AutomationHost.h"

class AutomationHost;
class Prompter;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QDialogButtonBox;
class QLabel;
class Settings;

// "Configuration": switches the file manager's context menu (the extension with the automation
// server it calls) and the applications menu entry on and off. The boxes open from what is
// installed for this program, not from the settings; OK applies each changed box and keeps the
// dialog open when a change failed. What the system's installation already provides (and the
// user has not registered as well) shows as a checked box that cannot be changed, with a note
// saying so: no box writes or removes a package's files. A registration that is only partly in
// place (a folder the user may not write kept the rest out) shows as a partly checked box with
// a note that names the folder; ticking it tries the rest again, clearing it takes it all back.
class CConfigDlg : public QDialog {
    Q_OBJECT

public:
    // `settings` may be null (then nothing is remembered).
    CConfigDlg(AutomationHost& host, Prompter& prompter, Settings* settings, QWidget* parent);

    QCheckBox& ExtensionBox() { return *m_extensionBox; }
    QCheckBox& ShortcutBox() { return *m_shortcutBox; }
    // The notes under the boxes; shown only for what the system provides or what is partly
    // registered.
    QLabel& ExtensionNote() { return *m_extensionNote; }
    QLabel& ShortcutNote() { return *m_shortcutNote; }
    QDialogButtonBox& Buttons() { return *m_buttons; }
    // The program's own settings, each one key of the settings file, written on OK.
    QRadioButton& ExtractAsk() { return *m_extractAsk; }
    QRadioButton& ExtractFixed() { return *m_extractFixed; }
    QLineEdit& ExtractFolder() { return *m_extractFolder; }
    QCheckBox& MemoryWarningBox() { return *m_memoryWarning; }
    QCheckBox& EdgesBox() { return *m_edges; }
    QComboBox& BackgroundBox() { return *m_background; }
    QSpinBox& ThreadsBox() { return *m_threads; }

    // OK: applies the changed boxes; closes only when nothing failed.
    void accept() override;

private:
    // False when a change failed: a failed extension change shows again what is registered,
    // a failed shortcut change keeps the user's choice, which is not tried again on the next OK.
    bool Apply();
    void ReadSettings();
    void WriteSettings();
    // The extension box and its note as the registration stands now.
    void ShowExtension();
    // The box stands for what the system installation provides.
    void ShowProvided(QCheckBox& box, QLabel& note);

    AutomationHost& m_host;
    Prompter& m_prompter;
    Settings* m_settings;
    QCheckBox* m_extensionBox;
    QCheckBox* m_shortcutBox;
    QLabel* m_extensionNote;
    QLabel* m_shortcutNote;
    QDialogButtonBox* m_buttons;
    QRadioButton* m_extractAsk;
    QRadioButton* m_extractFixed;
    QLineEdit* m_extractFolder;
    QCheckBox* m_memoryWarning;
    QCheckBox* m_edges;
    QComboBox* m_background;
    QSpinBox* m_threads;
    Qt::CheckState m_extensionAtOpen = Qt::Unchecked;
    bool m_extensionFixed = false;  // provided by the system
    bool m_shortcut = false;
    bool m_shortcutAtOpen = false;
};
