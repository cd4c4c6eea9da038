#include "ui/CConfigDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <utility>

#include "app/AppTexts.h"
#include "app/CDesktopIntegration.h"
#include "platform/Prompter.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

CConfigDlg::CConfigDlg(AutomationHost& host, Prompter& prompter, Settings* settings,
                       QWidget* parent)
    : QDialog(parent), m_host(host), m_prompter(prompter), m_settings(settings) {
    setWindowTitle(tr("Configuration"));
    auto* group = new QGroupBox(tr("General"), this);
    m_extensionBox = new QCheckBox(tr("Add Trivault to the file manager's context menu"), group);
    m_shortcutBox = new QCheckBox(tr("Show Trivault in the applications menu"), group);
    m_extensionNote = new QLabel(group);
    m_shortcutNote = new QLabel(group);
    auto* boxes = new QVBoxLayout(group);
    for (auto [box, note] :
         {std::pair{m_extensionBox, m_extensionNote}, std::pair{m_shortcutBox, m_shortcutNote}}) {
        boxes->addWidget(box);
        // Under its box's text, in the grey of a hint.
        note->setContentsMargins(style()->pixelMetric(QStyle::PM_IndicatorWidth) + 6, 0, 0, 0);
        note->setForegroundRole(QPalette::PlaceholderText);
        note->setWordWrap(true);
        note->setTextFormat(Qt::PlainText);
        note->setVisible(false);
        boxes->addWidget(note);
    }

    // OK and Cancel in the order and with the keys of the desktop's own dialogs.
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &CConfigDlg::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &CConfigDlg::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(m_buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // What is installed, re-read every time the dialog opens.
    ShowExtension();
    m_shortcut = m_shortcutAtOpen = m_host.IsShortcutPresent();
    m_shortcutBox->setChecked(m_shortcut);
    // A registration of the user's own stays theirs to switch off; only what the system alone
    // provides is fixed.
    if (!m_shortcut && m_host.IsShortcutProvidedBySystem()) {
        m_shortcut = m_shortcutAtOpen = true;
        ShowProvided(*m_shortcutBox, *m_shortcutNote);
    }
}

void CConfigDlg::ShowExtension() {
    const ExtensionState state = m_host.ExtensionStatus();
    m_extensionNote->setVisible(false);
    m_extensionBox->setToolTip({});
    switch (state.registration) {
        case ExtensionRegistration::kFully:
            m_extensionAtOpen = Qt::Checked;
            break;
        case ExtensionRegistration::kPartly:
            m_extensionAtOpen = Qt::PartiallyChecked;
            m_extensionNote->setText(
                state.blockedFolder.empty()
                    ? tr("Only partly registered: tick the box to register the rest.")
                    : tr("Only partly registered: the file type and its thumbnails are, but "
                         "the context menu needs permission to write to the folder %1.")
                          .arg(QString::fromStdString(state.blockedFolder)));
            m_extensionNote->setVisible(true);
            break;
        case ExtensionRegistration::kNone:
            m_extensionAtOpen = Qt::Unchecked;
            break;
    }
    m_extensionBox->setCheckState(m_extensionAtOpen);
    if (m_extensionAtOpen == Qt::Unchecked && m_host.IsExtensionProvidedBySystem()) {
        m_extensionAtOpen = Qt::Checked;
        m_extensionFixed = true;
        ShowProvided(*m_extensionBox, *m_extensionNote);
    }
}

void CConfigDlg::ShowProvided(QCheckBox& box, QLabel& note) {
    // Checked and fixed, so OK finds no change to apply to it.
    note.setText(tr("Provided by the system installation"));
    box.setChecked(true);
    box.setEnabled(false);
    box.setToolTip(note.text());
    note.setVisible(true);
}

void CConfigDlg::accept() {
    if (Apply()) QDialog::accept();
}

bool CConfigDlg::Apply() {
    const Qt::CheckState extension = m_extensionBox->checkState();
    m_shortcut = m_shortcutBox->isChecked();
    bool failed = false;

    if (!m_extensionFixed && extension != m_extensionAtOpen) {
        const bool on = extension != Qt::Unchecked;
        // The server first: the extension is of no use without a program to call. Each step
        // reports its own failure.
        const bool ok = on ? m_host.RegisterServer() && m_host.RegisterExtension(false)
                           : m_host.UnregisterServer() && m_host.UnregisterExtension();
        if (ok && m_settings) m_settings->SetNumber(settings_key::kRegister, on ? 1 : 0);
        failed = !ok;
        // What is registered now, whatever part of the change was made.
        ShowExtension();
    }

    if (m_shortcut != m_shortcutAtOpen) {
        const bool ok = m_shortcut ? m_host.CreateShortcut() : m_host.RemoveShortcut();
        if (ok) {
            if (m_settings)
                m_settings->SetNumber(settings_key::kStartMenuShortcut, m_shortcut ? 1 : 0);
        } else {
            m_prompter.Show(
                {MessageIcon::kWarning,
                 m_shortcut ? trivault::kCannotCreateShortcut : trivault::kCannotRemoveShortcut,
                 {}});
            failed = true;
        }
        m_shortcutAtOpen = m_shortcut;
    }
    if (failed) m_shortcutBox->setChecked(m_shortcut);
    return !failed;
}
