#pragma once

#include <optional>
#include <string>
#include <vector>

// What a file dialog for an archive name is asked to show.
struct ArchiveNameRequest {
    bool isNew = true;        // a save-style dialog titled "New File"; else an open dialog
    std::string initialName;  // shown in the save-style dialog's name field
    bool strict = false;      // save: ask before overwriting; open: the file must exist
    std::string title;        // "New File" for the save-style dialog
    std::string filter;       // "VNX files (*.vnx)|*.vnx||"
    std::string defaultExtension = "vnx";
};

// How a message box looks: the icon that says what kind of news it brings.
enum class MessageIcon { kInformation, kQuestion, kWarning, kCritical };

// One message box: the program's own text, and under it (when there is one) what went wrong in
// the words of the part of the system that failed, as the command line prints it.
struct Message {
    MessageIcon icon = MessageIcon::kInformation;
    std::string text;
    std::string detail;
};

// The answers to a question asked once for each of several things (a file to replace, say),
// which may also settle the ones still to come or stop the whole operation.
enum class Choice { kYes, kYesToAll, kNo, kNoToAll, kCancel };

// What the document says to the user and asks of them. The desktop program shows message
// boxes and file dialogs; the command line prints and takes its answers from flags; tests
// script the answers and keep every text shown.
//
// The dialogs take the folder to start in and leave in it the folder the user ended in
// (whatever the result), which the caller remembers for the next time; an empty folder means
// the dialog's own default.
class Prompter {
public:
    virtual ~Prompter() = default;
    // An information or error message (an OK box, in the foreground).
    virtual void Inform(const std::string& text) = 0;
    // A yes/no question (in the foreground); true for yes.
    virtual bool AskYesNo(const std::string& text) = 0;
    // The full path chosen, or none when the user cancels.
    virtual std::optional<std::string> AskArchiveName(const ArchiveNameRequest& request,
                                                      std::string& folder) = 0;
    // A message with its icon and detail (an OK box, in the foreground). The default shows the
    // text alone through Inform: a prompter that learns the reason another way (the command
    // line, from the document's failure listener) keeps its own way of saying it.
    virtual void Show(const Message& message) { Inform(message.text); }
    // A yes/no question with its icon and detail; the default asks the text through AskYesNo.
    virtual bool Ask(const Message& message) { return AskYesNo(message.text); }
    // A message the user may ask not to be shown again: true when they did. A prompter that
    // offers no such choice shows it as Show does and gives false.
    virtual bool ShowSilenceable(const Message& message) {
        Show(message);
        return false;
    }
    // A question of a series, with Yes, Yes to All, No, No to All and Cancel; the default asks
    // it as a yes/no question.
    virtual Choice AskForEach(const Message& message) {
        return Ask(message) ? Choice::kYes : Choice::kNo;
    }
    // The files to add, in selection order (a multi-select open dialog with `filter`, default
    // extension "stl"); empty when the user cancels.
    virtual std::vector<std::string> AskFilesToAdd(const std::string& filter,
                                                   std::string& folder) = 0;
};

// The status line, the wait cursor and the Cancel button of long work.
class StatusSink {
public:
    virtual ~StatusSink() = default;
    virtual void SetStatusText(const std::string& text) = 0;
    // News of finished work that the user must learn even when not watching (what became of
    // a file's contents on the way in). True when the sink said it where it stays to be seen
    // (the command line prints it); false, the default, leaves it to the status line, where
    // the document keeps it as the text after the work.
    virtual bool Notice(const std::string& text) {
        (void)text;
        return false;
    }
    virtual void BeginWait() = 0;
    virtual void EndWait() = 0;
    // Long work that the user may call off: OfferCancel(true) shows a Cancel button and answers
    // whether one is shown (a sink without one answers false, and nothing is offered);
    // OfferCancel(false) takes it away. CancelRequested says whether it was used since it was
    // offered; the work asks between its steps and, when it was, undoes what it did.
    virtual bool OfferCancel(bool offer) {
        (void)offer;
        return false;
    }
    virtual bool CancelRequested() { return false; }
};

// Shows the wait cursor for a scope.
class WaitCursor {
public:
    explicit WaitCursor(StatusSink* sink) : m_sink(sink) {
        if (m_sink) m_sink->BeginWait();
    }
    ~WaitCursor() {
        if (m_sink) m_sink->EndWait();
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    StatusSink* m_sink;
};
