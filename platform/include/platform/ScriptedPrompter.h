#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/Prompter.h"

// A prompter for tests: answers come from queues filled beforehand, every text shown is kept.
// A question with no answer queued is recorded and answered no (or cancelled), and counted in
// Unanswered() so that a test can fail on a question it did not expect.
class ScriptedPrompter : public Prompter, public StatusSink {
public:
    void Inform(const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
    // Kept in `shown` or `questions` by their text like the plain forms, and whole in `boxes`.
    void Show(const Message& message) override;
    bool Ask(const Message& message) override;
    std::optional<std::string> AskArchiveName(const ArchiveNameRequest& request,
                                              std::string& folder) override;
    std::vector<std::string> AskFilesToAdd(const std::string& filter, std::string& folder) override;
    // Kept in `questions` and `boxes`; answered from `choices` (none queued: No).
    Choice AskForEach(const Message& message) override;
    // Kept as Show keeps it; the answer is `silence`.
    bool ShowSilenceable(const Message& message) override {
        Show(message);
        return silence;
    }
    void SetStatusText(const std::string& text) override;
    // Kept in `notices` and left to the status line, as the default does.
    bool Notice(const std::string& text) override {
        notices.push_back(text);
        return false;
    }
    // A Cancel is offered when `cancellable` is set; it counts as used from the moment a status
    // text starts with `cancelAtStatus` (when that is not empty).
    bool OfferCancel(bool offer) override;
    bool CancelRequested() override { return cancelled; }
    void BeginWait() override { ++waitDepth; }
    void EndWait() override { --waitDepth; }

    std::deque<bool> yesNoAnswers;
    std::deque<std::optional<std::string>> archiveNames;
    std::deque<std::vector<std::string>> filesToAdd;
    std::deque<Choice> choices;
    bool silence = false;  // "Do not show this again" on every message that offers it
    bool cancellable = false;
    std::string cancelAtStatus;
    bool cancelled = false;
    int cancelOffers = 0;  // how often a Cancel was offered
    // The folder a dialog leaves behind; when empty, the dialog leaves the folder it was given.
    std::string dialogEndFolder;

    std::vector<std::string> shown;      // informs
    std::vector<std::string> questions;  // yes/no questions, in order
    // Every box shown or asked, in order, with its icon and detail (Inform's are information
    // boxes, AskYesNo's question boxes, neither with a detail).
    std::vector<Message> boxes;
    std::vector<std::string> statusTexts;
    std::vector<std::string> notices;
    std::vector<ArchiveNameRequest> nameRequests;
    std::vector<std::string> dialogStartFolders;  // of every dialog, in order
    std::vector<std::string> addFilters;
    int waitDepth = 0;
    int unanswered = 0;
    int Unanswered() const { return unanswered; }
};
