#pragma once

#include <QDialog>

class AutomationHost;
class Prompter;
class QCheckBox;
class QLabel;
class Settings;

// "Configuration": switches the file-manager context menus (the extension with the automation
// server it calls) and the desktop menu entry on and off. The boxes open from what is installed
// for this program, not from the settings; OK applies each changed box and keeps the dialog
// open when a change failed. What the system's installation already provides (and the user has
// not registered as well) shows as a checked box that cannot be changed, with a note saying so:
// no box writes or removes a package's files.
class CConfigDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr char kRegisterSetting[] = "Register";
    static constexpr char kShortcutSetting[] = "StartMenuShortcut";
    static constexpr char kProvidedNote[] = "Provided by the system installation";

    // `settings` may be null (then nothing is remembered).
    CConfigDlg(AutomationHost& host, Prompter& prompter, Settings* settings, QWidget* parent);

    QCheckBox& ExtensionBox() { return *m_extensionBox; }
    QCheckBox& ShortcutBox() { return *m_shortcutBox; }
    // The notes under the boxes; shown only for what the system provides.
    QLabel& ExtensionNote() { return *m_extensionNote; }
    QLabel& ShortcutNote() { return *m_shortcutNote; }

    // OK: applies the changed boxes; closes only when nothing failed.
    void accept() override;

private:
    // False when a change failed: a failed extension change puts its box back, a failed
    // shortcut change keeps the user's choice, which is not tried again on the next OK.
    bool Apply();
    // The box stands for what the system installation provides.
    void ShowProvided(QCheckBox& box, QLabel& note);

    AutomationHost& m_host;
    Prompter& m_prompter;
    Settings* m_settings;
    QCheckBox* m_extensionBox;
    QCheckBox* m_shortcutBox;
    QLabel* m_extensionNote;
    QLabel* m_shortcutNote;
    bool m_extension = false;
    bool m_extensionAtOpen = false;
    bool m_shortcut = false;
    bool m_shortcutAtOpen = false;
};
