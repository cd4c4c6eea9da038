/*
 * Carries the program's messages, questions and status texts to Qt widgets and turns the user's
 * reaction into plain values. Every message box is filled by Prepare and run by Run, and its texts
 * pass through ToDialogText, which translates them and adapts their line ends. The two file
 * dialogs share the helpers for start folder, columns and end folder; their folder argument goes
 * in as the place to start and comes back as the place the dialog was left in, also after a
 * cancel. The status sink borrows its status bar and cancel control, and its BeginWait and EndWait
 * calls must come in pairs.
 */
#include "platform/QtPrompter.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QStringList>
#include <QTreeView>

#include "platform/ProgramTexts.h"

namespace {

// An open modal dialog comes first, so that a box raised during it belongs to it and not to the
// window it blocks. With neither a modal nor an active window the result is null and the box
// stands on its own.
QWidget* DialogParent() {
    QWidget* parent = QApplication::activeModalWidget();
    if (!parent) parent = QApplication::activeWindow();
    return parent;
}

// The switch has no default, so a compiler can warn when an icon is added to the enumeration but
// not here.
QMessageBox::Icon BoxIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::kQuestion:
            return QMessageBox::Question;
        case MessageIcon::kWarning:
            return QMessageBox::Warning;
        case MessageIcon::kCritical:
            return QMessageBox::Critical;
        case MessageIcon::kInformation:
            break;
    }
    return QMessageBox::Information;
}

// Fills `box` with the message as every box of the program shows one.
void Prepare(QMessageBox& box, const Message& message) {
    box.setIcon(BoxIcon(message.icon));
    box.setWindowTitle(QStringLiteral("Trivault"));
    box.setText(ToDialogText(message.text));
    // Plain text both: file names may hold anything, and none of it is markup.
    box.setTextFormat(Qt::PlainText);
    if (!message.detail.empty()) {
        box.setInformativeText(ToDialogText(message.detail));
        // The label for the informative text exists only once that text is set, hence the order.
        // It is found by the object name Qt gives it, since QMessageBox has no call for its
        // format; if no label has that name, the format stays as it is.
        if (auto* detail = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            detail->setTextFormat(Qt::PlainText);
    }
}

int Run(QMessageBox& box) {
    // In the foreground: the box may come from a drop or an automation call while another
    // program is active.
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    // Raising and activating need a window that is already shown, so show comes before exec, which
    // then blocks until the box is closed.
    box.show();
    box.raise();
    box.activateWindow();
    return box.exec();
}

int ShowMessage(const Message& message, QMessageBox::StandardButtons buttons) {
    QMessageBox box(DialogParent());
    Prepare(box, message);
    box.setStandardButtons(buttons);
    return Run(box);
}

// The folder a dialog was left in: where its chosen file lies, or the folder it showed.
std::string EndFolder(const QFileDialog& dialog, const QStringList& chosen) {
    // Of several chosen files the first one decides.
    if (!chosen.isEmpty()) return QFileInfo(chosen.front()).absolutePath().toStdString();
    return dialog.directory().absolutePath().toStdString();
}

// Qt's own file dialog (where the desktop offers none) gives its size, type and date columns
// what they need ("66.1 MiB", not "66....MiB"); the name takes the rest.
void FitColumns(QFileDialog& dialog) {
    // Only Qt's own dialog has this tree view; without one nothing is changed.
    if (auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        // Sets all columns at once, so it must come before the line for column 0, whose stretching
        // it would otherwise undo.
        tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
        tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    }
}

// A folder that no longer exists leaves the dialog at its own default. The test for empty is
// needed because QDir takes an empty path for the current directory, which exists.
void StartIn(QFileDialog& dialog, const std::string& folder) {
    if (!folder.empty() && QDir(QString::fromStdString(folder)).exists())
        dialog.setDirectory(QString::fromStdString(folder));
}

}  // namespace

// Translates before changing the line ends: some program texts contain "\r\n" and would not be
// found once it had become "\n".
QString ToDialogText(const std::string& text) {
    QString out = TranslateProgramText(text);
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return out;
}

// Takes the fields in pairs of description and patterns. "VNX files (*.vnx)|*.vnx||" splits into
// four fields, the last two empty; the first pair gives "VNX files (*.vnx *.VNX)" and the empty
// second description ends the loop. An empty filter is a single field, makes no pair and gives an
// empty result.
QString ToQtFileFilter(const std::string& filter) {
    const QStringList fields = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList entries;
    for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
        QString description = fields[i].trimmed();
        if (description.isEmpty()) break;  // the closing "||"
        // The last parenthesis, so that earlier ones stay part of the description: "STL files
        // (*.stl)" becomes "STL files". A description that is nothing but a parenthesis is kept
        // whole.
        const qsizetype open = description.lastIndexOf(QLatin1Char('('));
        if (open > 0 && description.endsWith(QLatin1Char(')')))
            description = description.left(open).trimmed();
        QStringList patterns;
        for (const QString& pattern : fields[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            patterns << pattern.trimmed();
            // A pattern without letters, such as "*", is the same in upper case and is listed
            // once.
            if (pattern.trimmed().toUpper() != pattern.trimmed())
                patterns << pattern.trimmed().toUpper();
        }
        entries << description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                       QLatin1Char(')');
    }
    return entries.join(QStringLiteral(";;"));
}

void QtPrompter::Inform(const std::string& text) { Show({MessageIcon::kInformation, text, {}}); }

bool QtPrompter::AskYesNo(const std::string& text) {
    return Ask({MessageIcon::kQuestion, text, {}});
}

void QtPrompter::Show(const Message& message) { ShowMessage(message, QMessageBox::Ok); }

bool QtPrompter::Ask(const Message& message) {
    // Esc counts as No: it is the box's only button with a "no" role, which Qt then takes as its
    // escape button.
    return ShowMessage(message, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool QtPrompter::ShowSilenceable(const Message& message) {
    QMessageBox box(DialogParent());
    Prepare(box, message);
    box.setStandardButtons(QMessageBox::Ok);
    auto* silence =
        new QCheckBox(QCoreApplication::translate("QtPrompter", "&Do not show this again"), &box);
    box.setCheckBox(silence);
    Run(box);
    // True means that the user wants no more of this message; remembering it is up to the caller.
    // The check box is a child of the box, so it is read before the box goes.
    return silence->isChecked();
}

Choice QtPrompter::AskForEach(const Message& message) {
    // The words of the choice itself, and one box for the rest, instead of five buttons.
    QMessageBox box(DialogParent());
    Prepare(box, message);
    QPushButton* replace = box.addButton(QCoreApplication::translate("QtPrompter", "&Replace"),
                                         QMessageBox::AcceptRole);
    QPushButton* skip =
        box.addButton(QCoreApplication::translate("QtPrompter", "&Skip"), QMessageBox::RejectRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(replace);
    // Enter replaces and Esc cancels. Cancel has to stay distinct from Skip, which passes over one
    // file only.
    box.setEscapeButton(cancel);
    auto* all = new QCheckBox(QCoreApplication::translate("QtPrompter", "&Apply to all"), &box);
    all->setObjectName(QStringLiteral("apply-to-all"));
    box.setCheckBox(all);
    Run(box);
    // The answer is read from the clicked button, because the value exec returns has no fixed
    // meaning for buttons added with a text of their own.
    if (box.clickedButton() == replace) return all->isChecked() ? Choice::kYesToAll : Choice::kYes;
    if (box.clickedButton() == skip) return all->isChecked() ? Choice::kNoToAll : Choice::kNo;
    return Choice::kCancel;
}

std::optional<std::string> QtPrompter::AskArchiveName(const ArchiveNameRequest& request,
                                                      std::string& folder) {
    QFileDialog dialog(DialogParent(), QString::fromStdString(request.title));
    StartIn(dialog, folder);
    FitColumns(dialog);
    dialog.setNameFilter(ToQtFileFilter(request.filter));
    dialog.setDefaultSuffix(QString::fromStdString(request.defaultExtension));
    if (request.isNew) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // The option is a negative one: a strict request switches it off, and the dialog asks
        // before a file is overwritten.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.strict);
        if (!request.initialName.empty())
            dialog.selectFile(QString::fromStdString(request.initialName));
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        // When not strict, the name of a file that does not exist is accepted too and returned
        // like any other.
        dialog.setFileMode(request.strict ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    }
    const bool accepted = dialog.exec() == QDialog::Accepted;
    const QStringList chosen = accepted ? dialog.selectedFiles() : QStringList();
    // Set before the check for a cancel, so the caller learns the last folder either way.
    folder = EndFolder(dialog, chosen);
    if (chosen.isEmpty()) return std::nullopt;
    return QFileInfo(chosen.front()).absoluteFilePath().toStdString();
}

// An empty result means that the dialog was cancelled.
std::vector<std::string> QtPrompter::AskFilesToAdd(const std::string& filter, std::string& folder) {
    QFileDialog dialog(DialogParent());
    FitColumns(dialog);
    StartIn(dialog, folder);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilter(ToQtFileFilter(filter));
    dialog.setDefaultSuffix(QStringLiteral("stl"));
    const bool accepted = dialog.exec() == QDialog::Accepted;
    const QStringList chosen = accepted ? dialog.selectedFiles() : QStringList();
    folder = EndFolder(dialog, chosen);
    std::vector<std::string> files;
    for (const QString& path : chosen)
        files.push_back(QFileInfo(path).absoluteFilePath().toStdString());
    return files;
}

void QtStatusSink::SetStatusText(const std::string& text) {
    // The pointer becomes null by itself when the status bar is destroyed, so late texts are
    // dropped.
    if (!m_bar) return;
    m_bar->showMessage(TranslateProgramText(text.empty() ? std::string("Ready") : text));
    // Long work runs on this thread: the text must be on the screen before it starts.
    m_bar->repaint();
}

void QtStatusSink::BeginWait() {
    ++m_waitDepth;
    // Qt keeps override cursors on a stack; each call pushes one, which EndWait must take off
    // again.
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

// False tells the caller that there is no button and the work can't be cancelled.
bool QtStatusSink::OfferCancel(bool offer) {
    if (!m_cancel) return false;
    m_cancel->Offer(offer);
    return true;
}

bool QtStatusSink::CancelRequested() { return m_cancel && m_cancel->Requested(); }

void QtStatusSink::EndWait() {
    // Without this check a surplus call would take off an override cursor that this object did not
    // set.
    if (m_waitDepth == 0) return;
    --m_waitDepth;
    QApplication::restoreOverrideCursor();
}
