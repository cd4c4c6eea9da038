#include "ui/CConfigDlg.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <utility>
#include <QVBoxLayout>

#include "app/AutomationHost.h"
#include "app/CDesktopIntegration.h"
#include "platform/Prompter.h"
#include "platform/Settings.h"

CConfigDlg::CConfigDlg(AutomationHost& host, Prompter& prompter, Settings* settings,
                       QWidget* parent)
    : QDialog(parent), m_host(host), m_prompter(prompter), m_settings(settings) {
    setWindowTitle(QStringLiteral("Configuration"));
    auto* group = new QGroupBox(QStringLiteral("General"), this);
    m_extensionBox = new QCheckBox(QStringLiteral("Enable Explorer Context Menus"), group);
    m_shortcutBox = new QCheckBox(QStringLiteral("Create Shortcut in Start Menu"), group);
    m_extensionNote = new QLabel(QString::fromLatin1(kProvidedNote), group);
    m_shortcutNote = new QLabel(QString::fromLatin1(kProvidedNote), group);
    auto* boxes = new QVBoxLayout(group);
    for (auto [box, note] : {std::pair{m_extensionBox, m_extensionNote},
                             std::pair{m_shortcutBox, m_shortcutNote}}) {
        boxes->addWidget(box);
        // Under its box's text, in the grey of a hint.
        note->setContentsMargins(style()->pixelMetric(QStyle::PM_IndicatorWidth) + 6, 0, 0, 0);
        note->setForegroundRole(QPalette::PlaceholderText);
        note->setVisible(false);
        boxes->addWidget(note);
    }

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CConfigDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CConfigDlg::reject);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(buttons);

    // What is installed, re-read every time the dialog opens.
    m_extension = m_extensionAtOpen = m_host.IsExtensionRegistered();
    m_shortcut = m_shortcutAtOpen = m_host.IsShortcutPresent();
    m_extensionBox->setChecked(m_extension);
    m_shortcutBox->setChecked(m_shortcut);
    // A registration of the user's own stays theirs to switch off; only what the system alone
    // provides is fixed.
    if (!m_extension && m_host.IsExtensionProvidedBySystem()) {
        m_extension = m_extensionAtOpen = true;
        ShowProvided(*m_extensionBox, *m_extensionNote);
    }
    if (!m_shortcut && m_host.IsShortcutProvidedBySystem()) {
        m_shortcut = m_shortcutAtOpen = true;
        ShowProvided(*m_shortcutBox, *m_shortcutNote);
    }
}

void CConfigDlg::ShowProvided(QCheckBox& box, QLabel& note) {
    // Checked and fixed, so OK finds no change to apply to it.
    box.setChecked(true);
    box.setEnabled(false);
    box.setToolTip(note.text());
    note.setVisible(true);
}

void CConfigDlg::accept() {
    if (Apply()) QDialog::accept();
}

bool CConfigDlg::Apply() {
    m_extension = m_extensionBox->isChecked();
    m_shortcut = m_shortcutBox->isChecked();
    bool failed = false;

    if (m_extension != m_extensionAtOpen) {
        // The server first: the extension is of no use without a program to call. Each step
        // reports its own failure.
        const bool ok = m_extension ? m_host.RegisterServer() && m_host.RegisterExtension(false)
                                    : m_host.UnregisterServer() && m_host.UnregisterExtension();
        if (ok) {
            if (m_settings) m_settings->SetNumber(kRegisterSetting, m_extension ? 1 : 0);
            m_extensionAtOpen = m_extension;
        } else {
            m_extension = m_extensionAtOpen;
            failed = true;
        }
    }

    if (m_shortcut != m_shortcutAtOpen) {
        const bool ok = m_shortcut ? m_host.CreateShortcut() : m_host.RemoveShortcut();
        if (ok) {
            if (m_settings) m_settings->SetNumber(kShortcutSetting, m_shortcut ? 1 : 0);
        } else {
            m_prompter.Inform(m_shortcut ? trivault::kCannotCreateShortcut
                                         : trivault::kCannotRemoveShortcut);
            failed = true;
        }
        m_shortcutAtOpen = m_shortcut;
    }

    if (failed) {
        m_extensionBox->setChecked(m_extension);
        m_shortcutBox->setChecked(m_shortcut);
    }
    return !failed;
}
