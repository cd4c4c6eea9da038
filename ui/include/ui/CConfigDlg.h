#pragma once

#include <QDialog>

class AutomationHost;
class Prompter;
class QCheckBox;
class Settings;

// "Configuration": switches the file-manager context menus (the extension with the automation
// server it calls) and the desktop menu entry on and off. The boxes open from what is installed
// for this program, not from the settings; OK applies each changed box and keeps the dialog
// open when a change failed.
class CConfigDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr char kRegisterSetting[] = "Register";
    static constexpr char kShortcutSetting[] = "StartMenuShortcut";

    // `settings` may be null (then nothing is remembered).
    CConfigDlg(AutomationHost& host, Prompter& prompter, Settings* settings, QWidget* parent);

    QCheckBox& ExtensionBox() { return *m_extensionBox; }
    QCheckBox& ShortcutBox() { return *m_shortcutBox; }

    // OK: applies the changed boxes; closes only when nothing failed.
    void accept() override;

private:
    // False when a change failed: a failed extension change puts its box back, a failed
    // shortcut change keeps the user's choice, which is not tried again on the next OK.
    bool Apply();

    AutomationHost& m_host;
    Prompter& m_prompter;
    Settings* m_settings;
    QCheckBox* m_extensionBox;
    QCheckBox* m_shortcutBox;
    bool m_extension = false;
    bool m_extensionAtOpen = false;
    bool m_shortcut = false;
    bool m_shortcutAtOpen = false;
};
