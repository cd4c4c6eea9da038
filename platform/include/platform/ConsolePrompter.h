#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/Prompter.h"

// The command line's prompter: messages go to the error stream; a yes/no question is answered
// by the policy the user chose with a flag (--yes, --no). Without one, the question is shown
// and answered no, so that nothing that needs consent happens on its own. There are no
// dialogs: the command line names its archive and files itself.
class ConsolePrompter : public Prompter, public StatusSink {
public:
    enum class Answer { kAskNo, kYes, kNo };

    explicit ConsolePrompter(Answer answer = Answer::kAskNo, std::FILE* out = stderr)
        : m_answer(answer), m_out(out) {}

    void Inform(const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
    std::optional<std::string> AskArchiveName(const ArchiveNameRequest&, std::string&) override {
        return std::nullopt;
    }
    std::vector<std::string> AskFilesToAdd(const std::string&, std::string&) override { return {}; }
    // Status texts are progress chatter on a terminal; they are shown only when verbose.
    void SetStatusText(const std::string& text) override;
    // Shown always.
    bool Notice(const std::string& text) override {
        Inform(text);
        return true;
    }
    void BeginWait() override {}
    void EndWait() override {}

    bool verbose = false;

private:
    Answer m_answer;
    std::FILE* m_out;
};

// The system's texts use "\r\n" between lines; a terminal wants "\n".
std::string ToConsoleText(const std::string& text);
