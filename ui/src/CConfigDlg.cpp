/*
 * Shows and applies the preferences, which come from two places: the desktop integration as the
 * host reports it, and the stored settings. The constructor builds the controls, fills them from
 * both, and remembers the integration state it found as a baseline. OK runs accept, which stores
 * the settings and then lets Apply compare the boxes with that baseline, calling the host just for
 * what differs. The dialog closes when Apply reports no failure; otherwise it stays open with the
 * extension's state read afresh.
 */
#include "ui/CConfigDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "app/AppTexts.h"
#include "app/CDesktopIntegration.h"
#include "platform/Prompter.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

// The settings may be null: the controls then show the defaults and nothing is stored. The host is
// asked for its state during construction, so it must be ready by then.
CConfigDlg::CConfigDlg(AutomationHost& host, Prompter& prompter, Settings* settings,
                       QWidget* parent)
    : QDialog(parent), m_host(host), m_prompter(prompter), m_settings(settings) {
    setWindowTitle(tr("Preferences"));
    auto* group = new QGroupBox(tr("Desktop integration"), this);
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
        // A note takes up no room until ShowExtension or ShowProvided has something to say in it.
        note->setVisible(false);
        boxes->addWidget(note);
    }

    // OK and Cancel in the order and with the keys of the desktop's own dialogs.
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &CConfigDlg::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &CConfigDlg::reject);
    // What users set in such a program: where parts go, what it warns about, how the view
    // starts, how much of the machine it takes.
    auto* extract = new QGroupBox(tr("Extracting"), this);
    // Both radio buttons have the same parent, which makes them exclusive: checking one clears the
    // other, and ReadSettings and the folder chooser rely on that.
    m_extractAsk = new QRadioButton(tr("As&k for a folder each time"), extract);
    m_extractFixed = new QRadioButton(tr("Always &into this folder:"), extract);
    m_extractFolder = new QLineEdit(extract);
    m_extractFolder->setAccessibleName(tr("Folder to extract into"));
    auto* choose = new QPushButton(tr("C&hoose..."), extract);
    connect(choose, &QPushButton::clicked, this, [this] {
        const QString folder =
            QFileDialog::getExistingDirectory(this, tr("Extract Into"), m_extractFolder->text());
        // A cancelled chooser returns an empty string and leaves both folder and choice alone.
        // Picking a folder also selects the fixed-folder option, since the folder counts only
        // there.
        if (!folder.isEmpty()) {
            m_extractFolder->setText(folder);
            m_extractFixed->setChecked(true);
        }
    });
    auto* fixedRow = new QHBoxLayout;
    fixedRow->addWidget(m_extractFixed);
    fixedRow->addWidget(m_extractFolder, 1);
    fixedRow->addWidget(choose);
    auto* extractLayout = new QVBoxLayout(extract);
    extractLayout->addWidget(m_extractAsk);
    extractLayout->addLayout(fixedRow);

    auto* adding = new QGroupBox(tr("Adding"), this);
    m_memoryWarning = new QCheckBox(
        tr("&Warn when the archive needs much memory in Partscope, the viewer of .vnx files"),
        adding);
    (new QVBoxLayout(adding))->addWidget(m_memoryWarning);

    auto* view = new QGroupBox(tr("3-D view"), this);
    m_edges = new QCheckBox(tr("Show the triangles' &edges"), view);
    m_background = new QComboBox(view);
    // The position in this list is the number that is stored, so reordering the entries would
    // change the meaning of settings already saved. A new entry also needs a higher limit in
    // ReadSettings.
    m_background->addItems({tr("Window colour"), tr("Dark"), tr("White")});
    m_threads = new QSpinBox(view);
    m_threads->setRange(0, 256);
    // A spin box shows its special text in place of its minimum, so 0 reads as "All" with the
    // machine's thread count.
    m_threads->setSpecialValueText(tr("All (%1)").arg(QThread::idealThreadCount()));
    auto* viewForm = new QFormLayout(view);
    viewForm->addRow(m_edges);
    viewForm->addRow(tr("&Background:"), m_background);
    viewForm->addRow(tr("&Threads:"), m_threads);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(extract);
    layout->addWidget(adding);
    layout->addWidget(view);
    layout->addWidget(m_buttons);
    // Needs every control of the settings groups to exist already, as it writes straight into
    // them.
    ReadSettings();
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

// Runs at opening and again after Apply has changed something, so it first clears the note and
// tooltip of the previous state. The state it shows becomes the new baseline: a second OK after a
// failure compares with what is registered now, not with what was there at opening.
void CConfigDlg::ShowExtension() {
    const ExtensionState state = m_host.ExtensionStatus();
    m_extensionNote->setVisible(false);
    m_extensionBox->setToolTip({});
    switch (state.registration) {
        case ExtensionRegistration::kFully:
            m_extensionAtOpen = Qt::Checked;
            break;
        case ExtensionRegistration::kPartly:
            // Left as it is, the half-ticked box equals the baseline and OK changes nothing;
            // ticked fully, it differs and Apply registers again.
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
    // Reached only when the user has no registration. This can also happen after Apply has removed
    // the user's own one while the system still provides another: the box then turns checked and
    // fixed, and later calls of Apply skip it.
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

// Each fallback here must match the one WriteSettings uses for the same key, or an untouched
// control could be stored as a change.
void CConfigDlg::ReadSettings() {
    Settings* k = m_settings;
    const bool fixed = k && k->GetNumber(settings_key::kExtractTo, 0) == 1;
    (fixed ? m_extractFixed : m_extractAsk)->setChecked(true);
    m_extractFolder->setText(
        k ? QString::fromStdString(k->GetString(settings_key::kExtractFolder, "")) : QString());
    m_memoryWarning->setChecked(!k || k->GetNumber(settings_key::kShowMemoryWarning, 1) != 0);
    m_edges->setChecked(k && k->GetNumber(settings_key::kViewEdges, 0) != 0);
    // A stored number outside the list is pulled to its nearest end: 7 becomes 2 and -1 becomes 0.
    // Without this, an index off the list would leave the box with no entry selected.
    m_background->setCurrentIndex(
        std::clamp(k ? k->GetNumber(settings_key::kViewBackground, 0) : 0, 0, 2));
    m_threads->setValue(std::clamp(k ? k->GetNumber(settings_key::kThreads, 0) : 0, 0, 256));
}

void CConfigDlg::WriteSettings() {
    Settings* k = m_settings;
    if (!k) return;
    // Only what changed: a setting never touched keeps following the program's default.
    const auto put = [k](const char* key, int32_t value, int32_t fallback) {
        // With no stored thread count and the box at 0, the fallback equals the value and nothing
        // is written. With 4 stored, going back to 0 does write 0.
        if (k->GetNumber(key, fallback) != value) k->SetNumber(key, value);
    };
    const std::string folder = m_extractFolder->text().trimmed().toStdString();
    // A fixed folder without a name would only ask again: it stays asking then.
    put(settings_key::kExtractTo, m_extractFixed->isChecked() && !folder.empty() ? 1 : 0, 0);
    if (k->GetString(settings_key::kExtractFolder, "") != folder)
        k->SetString(settings_key::kExtractFolder, folder);
    put(settings_key::kShowMemoryWarning, m_memoryWarning->isChecked() ? 1 : 0, 1);
    put(settings_key::kViewEdges, m_edges->isChecked() ? 1 : 0, 0);
    put(settings_key::kViewBackground, m_background->currentIndex(), 0);
    put(settings_key::kThreads, m_threads->value(), 0);
}

// The settings are stored first and stay stored when Apply fails and the dialog remains open.
void CConfigDlg::accept() {
    WriteSettings();
    if (Apply()) QDialog::accept();
}

// Returns false when any requested change failed. The extension and the shortcut are handled
// independently, so a failure of the first does not keep the second from being tried.
bool CConfigDlg::Apply() {
    const Qt::CheckState extension = m_extensionBox->checkState();
    m_shortcut = m_shortcutBox->isChecked();
    bool failed = false;

    if (!m_extensionFixed && extension != m_extensionAtOpen) {
        // A half-ticked box counts as on. In both directions the second host call is made only
        // when the first succeeded.
        const bool on = extension != Qt::Unchecked;
        // The server first: the extension is of no use without a program to call. Each step
        // reports its own failure.
        const bool ok = on ? m_host.RegisterServer() && m_host.RegisterExtension(false)
                           : m_host.UnregisterServer() && m_host.UnregisterExtension();
        // The choice is recorded only after both steps worked, so the setting does not claim a
        // registration that failed halfway.
        if (ok && m_settings) m_settings->SetNumber(settings_key::kRegister, on ? 1 : 0);
        failed = !ok;
        // What is registered now, whatever part of the change was made.
        ShowExtension();
    }

    // For a shortcut the system provides, the constructor set the baseline to true and the box is
    // checked and disabled, so the two are equal and the host is not called.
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
