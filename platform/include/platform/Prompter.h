#pragma once

#include <optional>
#include <string>
#include <vector>

// What the document says to the user and asks of them. The desktop program shows message
// boxes and file dialogs; the command line prints and takes its answers from flags; tests
// script the answers and keep every text shown.
class Prompter {
public:
    virtual ~Prompter() = default;
    // An information or error message (an OK box).
    virtual void Inform(const std::string& text) = 0;
    // A yes/no question; true for yes.
    virtual bool AskYesNo(const std::string& text) = 0;
    // The name of a new archive to create (a save dialog titled "New File"), or none when the
    // user cancels. `folder` is where the dialog starts.
    virtual std::optional<std::string> AskArchiveName(const std::string& folder) = 0;
    // Files to add (a multi-select open dialog), empty when the user cancels.
    virtual std::vector<std::string> AskFilesToAdd(const std::string& folder) = 0;
};

// The status line and the wait cursor.
class StatusSink {
public:
    virtual ~StatusSink() = default;
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void BeginWait() = 0;
    virtual void EndWait() = 0;
};

// Shows the wait cursor for a scope.
class WaitCursor {
public:
    explicit WaitCursor(StatusSink* sink) : m_sink(sink) {
        if (m_sink)
            m_sink->BeginWait();
    }
    ~WaitCursor() {
        if (m_sink)
            m_sink->EndWait();
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    StatusSink* m_sink;
};
