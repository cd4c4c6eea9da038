#pragma once

#include <QPointer>
#include <QStatusBar>
#include <QString>

#include "platform/Prompter.h"

class QStatusBar;
class QWidget;

// The desktop program's prompter: message boxes (OK, or Yes and No) raised to the foreground
// over the active window, and the program's file dialogs. A message's detail is shown under its
// text, in the box's smaller informative text.
class QtPrompter : public Prompter {
public:
    void Inform(const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
    void Show(const Message& message) override;
    bool Ask(const Message& message) override;
    // Replace, Skip and Cancel with an "Apply to all" box (Replace or Skip for all); Esc and
    // closing the box cancel.
    Choice AskForEach(const Message& message) override;
    // The message with a "Do not show this again" box.
    bool ShowSilenceable(const Message& message) override;
    // A save dialog titled as asked (with the overwrite question when strict) or an open
    // dialog (the file must exist when strict); default extension and filter as asked.
    std::optional<std::string> AskArchiveName(const ArchiveNameRequest& request,
                                              std::string& folder) override;
    // A multi-select open dialog for existing files.
    std::vector<std::string> AskFilesToAdd(const std::string& filter, std::string& folder) override;
};

// The main window's Cancel button for long work, as the status line reaches it.
class CancelControl {
public:
    virtual ~CancelControl() = default;
    virtual void Offer(bool offer) = 0;
    // Whether the button was used since it was offered (pending clicks are taken in first).
    virtual bool Requested() = 0;
};

// The status line of the main window, the wait cursor and the Cancel button. Until a status bar
// is attached the texts go nowhere; an empty text shows the idle message "Ready". Without a
// cancel control nothing is offered.
class QtStatusSink : public StatusSink {
public:
    void Attach(QStatusBar* bar) { m_bar = bar; }
    // Borrowed; null detaches it (the window that owns it goes).
    void AttachCancel(CancelControl* control) { m_cancel = control; }
    void SetStatusText(const std::string& text) override;
    void BeginWait() override;
    void EndWait() override;
    bool OfferCancel(bool offer) override;
    bool CancelRequested() override;
    int WaitDepth() const { return m_waitDepth; }

private:
    QPointer<QStatusBar> m_bar;
    CancelControl* m_cancel = nullptr;
    int m_waitDepth = 0;
};

// A filter of the form "Description|patterns|Description|patterns||" (patterns separated by
// ";") as a Qt file dialog filter: "Description (*.a *.b);;...". The description's own
// parenthesised pattern list is replaced by the patterns, each also in upper case, because
// file names on this system keep their case and the program's names are compared without it.
QString ToQtFileFilter(const std::string& filter);
// Message texts use "\r\n" between lines; a message box wants "\n".
QString ToDialogText(const std::string& text);
