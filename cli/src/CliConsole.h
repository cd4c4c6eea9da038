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

// What the document says to the user, on the error stream, one line for each thing said.
// A failure is "trivault-cli: <path>: <message>: <reason>": the path the document names, its
// message with the line breaks made spaces, and the reason behind it (the document's failure
// listener, or what the command knows itself); with verbose, detail lines indented by two
// spaces follow. Other messages of the document are one line "trivault-cli: <message>".
// Questions are answered by --yes / --no; a question that no flag answered is printed with its
// answer (no), so that the user learns why the rest was not done. The console registers its
// progress bar for level 0 of the progress reporter while it lives.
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
    // "trivault-cli: <text>", with or without verbose.
    bool Notice(const std::string& text) override;
    void BeginWait() override {}
    void EndWait() override {}

    // The document's failure listener: keeps the reason for the message that follows, unless
    // the command gave one for that path (Expect).
    void NoteFailure(const std::string& path, const Status& why);
    // The reason to print when the document next reports a failure of `path`: for failures the
    // document names without one, or with a reason of an earlier step.
    void Expect(const std::string& path, std::string reason);
    // A failure the command finds itself: "trivault-cli: <path>: <what>".
    void Error(std::string_view path, std::string_view what);
    // A notice that is no failure: "trivault-cli: <path>: <what>".
    void Note(std::string_view path, std::string_view what) { Error(path, what); }
    // Shows `shown` wherever the document names `real` (a file the command made for it, such
    // as the copy of standard input).
    void Alias(std::string real, std::string shown);

    std::FILE* Stream() const { return m_err; }
    bool Verbose() const { return m_verbose; }
    TerminalProgress& Progress() { return m_progress; }

private:
    struct Reason {
        std::string path;
        std::string text;
        std::string detail;  // the status with its code, for verbose
    };
    // The failure line of the document's "<path>\n\n<message>" text; false when `text` is
    // not of that form.
    bool PrintFailure(const std::string& text);
    void PrintLine(const std::string& line);
    std::string Shown(std::string text) const;

    std::FILE* m_err;
    ConsolePrompter::Answer m_answer;
    bool m_verbose;
    TerminalProgress m_progress;
    std::optional<Reason> m_pending;
    std::vector<Reason> m_expected;
    std::string m_status;  // the status text of the step under way
    std::string m_aliasReal, m_aliasShown;
};

// `text` as one line: every run of line breaks (and the blanks around it) becomes one space,
// and there is none at either end.
std::string OneLine(std::string_view text);

}  // namespace cli
