/*
 * Two prompters that work without windows. The scripted one records what it is asked and takes its
 * answers from queues filled beforehand, counting the questions that found their queue empty; the
 * console one prints messages and answers yes or no by a fixed setting.
 */
#include "platform/ConsolePrompter.h"
#include "platform/ScriptedPrompter.h"

// The qualified call bypasses virtual dispatch, so a derived class that overrides Show does not
// receive this text.
void ScriptedPrompter::Inform(const std::string& text) {
    ScriptedPrompter::Show({MessageIcon::kInformation, text, {}});
}

bool ScriptedPrompter::AskYesNo(const std::string& text) {
    return ScriptedPrompter::Ask({MessageIcon::kQuestion, text, {}});
}

void ScriptedPrompter::Show(const Message& message) {
    shown.push_back(message.text);
    boxes.push_back(message);
}

bool ScriptedPrompter::Ask(const Message& message) {
    questions.push_back(message.text);
    boxes.push_back(message);
    // An empty queue means no, and is counted, so that a question nobody planned for can be
    // noticed.
    if (yesNoAnswers.empty()) {
        ++unanswered;
        return false;
    }
    const bool answer = yesNoAnswers.front();
    yesNoAnswers.pop_front();
    return answer;
}

std::optional<std::string> ScriptedPrompter::AskArchiveName(const ArchiveNameRequest& request,
                                                            std::string& folder) {
    nameRequests.push_back(request);
    dialogStartFolders.push_back(folder);
    if (!dialogEndFolder.empty()) folder = dialogEndFolder;
    if (archiveNames.empty()) {
        ++unanswered;
        return std::nullopt;
    }
    // A queued nullopt plays a cancelled dialog and is not counted as unanswered.
    std::optional<std::string> name = archiveNames.front();
    archiveNames.pop_front();
    return name;
}

std::vector<std::string> ScriptedPrompter::AskFilesToAdd(const std::string& filter,
                                                         std::string& folder) {
    addFilters.push_back(filter);
    dialogStartFolders.push_back(folder);
    if (!dialogEndFolder.empty()) folder = dialogEndFolder;
    if (filesToAdd.empty()) {
        ++unanswered;
        return {};
    }
    std::vector<std::string> files = filesToAdd.front();
    filesToAdd.pop_front();
    return files;
}

Choice ScriptedPrompter::AskForEach(const Message& message) {
    questions.push_back(message.text);
    boxes.push_back(message);
    if (choices.empty()) {
        ++unanswered;
        return Choice::kNo;
    }
    const Choice choice = choices.front();
    choices.pop_front();
    return choice;
}

void ScriptedPrompter::SetStatusText(const std::string& text) {
    statusTexts.push_back(text);
    // Tests for a prefix: with "Adding " set, the status "Adding a.stl" cancels the work at that
    // point.
    if (!cancelAtStatus.empty() && text.rfind(cancelAtStatus, 0) == 0) cancelled = true;
}

bool ScriptedPrompter::OfferCancel(bool offer) {
    if (!cancellable) return false;
    // Only a new offer clears an earlier cancel; withdrawing the offer leaves it readable.
    if (offer) {
        ++cancelOffers;
        cancelled = false;
    }
    return true;
}

std::string ToConsoleText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Drops "\r" only before "\n"; a lone one is kept.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

void ConsolePrompter::Inform(const std::string& text) {
    std::fprintf(m_out, "%s\n", ToConsoleText(text).c_str());
}

// With a fixed yes or no the question is not printed; otherwise it is shown along with the answer
// no.
bool ConsolePrompter::AskYesNo(const std::string& text) {
    switch (m_answer) {
        case Answer::kYes:
            return true;
        case Answer::kNo:
            return false;
        case Answer::kAskNo:
            break;
    }
    std::fprintf(m_out, "%s\n(answered no; pass --yes to agree)\n", ToConsoleText(text).c_str());
    return false;
}

void ConsolePrompter::SetStatusText(const std::string& text) {
    if (verbose && !text.empty()) std::fprintf(m_out, "%s\n", ToConsoleText(text).c_str());
}
