// The desktop program with scripted prompts, for tests that run it as a real process (started
// by a private session bus). Every text it shows or asks is appended at once to the file named
// by TRIVAULT_PROMPT_LOG, one line each ("inform <text>", "ask <text>", "name <title>", and
// "detail <reason>" after a message that carries one; line ends written as \r and \n). The
// answers come in order from TRIVAULT_PROMPT_ANSWERS, a list of "yes", "no", "cancel" or
// "name=<path>" separated by commas; a question with no answer left is answered no (or
// cancelled). With TRIVAULT_PROMPT_WAIT_MS, each question first runs the event loop for that
// many milliseconds, as a question box would while the user reads it.

#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "ProgramMain.h"
#include "platform/ScriptedPrompter.h"

namespace {

class LoggingPrompter : public ScriptedPrompter {
public:
    LoggingPrompter() {
        const char* answers = std::getenv("TRIVAULT_PROMPT_ANSWERS");
        std::string list = answers ? answers : "";
        while (!list.empty()) {
            const size_t comma = list.find(',');
            const std::string answer = list.substr(0, comma);
            list = comma == std::string::npos ? "" : list.substr(comma + 1);
            if (answer == "yes" || answer == "no")
                yesNoAnswers.push_back(answer == "yes");
            else if (answer == "cancel")
                archiveNames.push_back(std::nullopt);
            else if (answer.rfind("name=", 0) == 0)
                archiveNames.push_back(answer.substr(5));
        }
    }
    void Inform(const std::string& text) override {
        Log("inform", text);
        ScriptedPrompter::Inform(text);
    }
    bool AskYesNo(const std::string& text) override {
        Log("ask", text);
        WaitAsABoxDoes();
        return ScriptedPrompter::AskYesNo(text);
    }
    void Show(const Message& message) override {
        Log("inform", message.text);
        LogDetail(message);
        ScriptedPrompter::Show(message);
    }
    bool Ask(const Message& message) override {
        Log("ask", message.text);
        LogDetail(message);
        WaitAsABoxDoes();
        return ScriptedPrompter::Ask(message);
    }
    std::optional<std::string> AskArchiveName(const ArchiveNameRequest& request,
                                              std::string& folder) override {
        Log("name", request.title);
        return ScriptedPrompter::AskArchiveName(request, folder);
    }

private:
    // A question box runs an event loop of its own until it is answered, in which the program
    // goes on receiving calls and events; TRIVAULT_PROMPT_WAIT_MS makes a question do the same
    // for that long.
    static void WaitAsABoxDoes() {
        const char* wait = std::getenv("TRIVAULT_PROMPT_WAIT_MS");
        const int ms = wait ? std::atoi(wait) : 0;
        if (ms <= 0) return;
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
    static void LogDetail(const Message& message) {
        if (!message.detail.empty()) Log("detail", message.detail);
    }
    static void Log(const char* kind, const std::string& text) {
        const char* path = std::getenv("TRIVAULT_PROMPT_LOG");
        if (!path) return;
        std::string line = std::string(kind) + " ";
        for (char c : text) {
            if (c == '\r')
                line += "\\r";
            else if (c == '\n')
                line += "\\n";
            else
                line += c;
        }
        if (std::FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    try {
        LoggingPrompter prompter;
        return RunTrivault(argc, argv, prompter);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "trivault-scripted: %s\n", e.what());
    }
    return 1;
}
