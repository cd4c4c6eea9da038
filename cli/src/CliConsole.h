#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mesh/MStlProgress.h"
#include "platform/ConsolePrompter.h"
#include "platform/Prompter.h"

class Status;

namespace cli {

// A one-line progress bar on a terminal: the current file, the phase's caption and the
// percentage of the outermost phase. It draws only when enabled (the stream is a terminal
// and the user did not ask for quiet), and only once a phase has run for `delay`, so that
// quick steps do not flicker. The line is erased when the phase ends and before any other
// text is printed (Clear).
class TerminalProgress : public MProgressSink {
public:
    TerminalProgress(std::FILE* out, bool enabled, int columns,
                     std::chrono::milliseconds delay = std::chrono::milliseconds(200));

    // What the bar is working on ("Adding /path/part.stl"); empty shows none.
    void SetLabel(std::string label);
    // Erases the bar if it is on screen.
    void Clear();

    void ProgressBegun(int level) override;
    void ProgressPercent(int level, int percent) override;
    void ProgressEnded(int level) override;
    void ProgressCaption(int level, const char* caption) override;

private:
    void Draw();

    std::FILE* m_out;
    bool m_enabled;
    int m_columns;
    std::chrono::milliseconds m_delay;
    std::chrono::steady_clock::time_point m_begun;
    bool m_running = false;
    bool m_shown = false;
    int m_percent = 0;
    std::string m_caption;
    std::string m_label;
};

// The columns of the terminal behind `stream`, or 80 when it does not say.
int TerminalColumns(std::FILE* stream);

// What the document says to the user, on the error stream: its messages through the
// platform's console prompter, with the progress bar cleared first. Questions are answered
// by --yes / --no; unlike the plain console prompter, a question answered by a flag is still
// printed (with the answer), because it carries the failure it asks about. The reason behind a
// failure (the document's failure listener) is printed after the document's message as
// "trivault-cli: <path>: <reason>". The console registers its progress bar for level 0 of
// the progress reporter while it lives.
class CliConsole : public Prompter, public StatusSink {
public:
    CliConsole(std::FILE* err, ConsolePrompter::Answer answer, bool verbose, bool progressBar);
    ~CliConsole() override;
    CliConsole(const CliConsole&) = delete;
    CliConsole& operator=(const CliConsole&) = delete;

    void Inform(const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
    // The command line names its files itself: there are no dialogs to answer.
    std::optional<std::string> AskArchiveName(const ArchiveNameRequest& request,
                                              std::string& folder) override;
    std::vector<std::string> AskFilesToAdd(const std::string& filter, std::string& folder) override;
    void SetStatusText(const std::string& text) override;
    void BeginWait() override {}
    void EndWait() override {}

    // The document's failure listener: keeps the reason for the message that follows.
    void NoteFailure(const std::string& path, const Status& why);
    // The program's own error line: "trivault-cli: <path>: <what>".
    void Error(std::string_view path, std::string_view what);

    std::FILE* Stream() const { return m_err; }
    TerminalProgress& Progress() { return m_progress; }

private:
    void FlushReason();

    std::FILE* m_err;
    ConsolePrompter::Answer m_answer;
    ConsolePrompter m_console;
    TerminalProgress m_progress;
    std::string m_pendingReason;
};

}  // namespace cli
