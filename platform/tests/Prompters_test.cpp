#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/ConsolePrompter.h"
#include "platform/ScriptedPrompter.h"

TEST(ScriptedPrompter, AnswersFromItsQueuesAndKeepsWhatItWasAsked) {
    ScriptedPrompter p;
    p.yesNoAnswers = {true};
    p.archiveNames = {std::string("parts.vnx")};
    EXPECT_TRUE(p.AskYesNo("Create?"));
    EXPECT_FALSE(p.AskYesNo("Again?")) << "nothing queued: no";
    EXPECT_EQ(p.Unanswered(), 1);
    EXPECT_EQ(p.questions, (std::vector<std::string>{"Create?", "Again?"}));
    std::string folder = "/start";
    p.dialogEndFolder = "/end";
    EXPECT_EQ(p.AskArchiveName({}, folder), std::optional<std::string>("parts.vnx"));
    EXPECT_EQ(folder, "/end") << "the dialog leaves the folder it ended in";
    EXPECT_EQ(p.AskArchiveName({}, folder), std::nullopt);
    EXPECT_EQ(p.dialogStartFolders, (std::vector<std::string>{"/start", "/end"}));
    {
        WaitCursor wait(&p);
        EXPECT_EQ(p.waitDepth, 1);
    }
    EXPECT_EQ(p.waitDepth, 0);
}

TEST(ConsolePrompter, AnswersByItsFlagAndNeverYesOnItsOwn) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ConsolePrompter ask(ConsolePrompter::Answer::kAskNo, out);
    EXPECT_FALSE(ask.AskYesNo("File 'a' does not exist, do you want to create new?"));
    ConsolePrompter yes(ConsolePrompter::Answer::kYes, out);
    EXPECT_TRUE(yes.AskYesNo("?"));
    ask.Inform("Unsupported file type\r\nFile: a.txt");
    std::rewind(out);
    char buffer[512] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, out);
    std::fclose(out);
    const std::string text(buffer, n);
    EXPECT_NE(text.find("pass --yes"), std::string::npos);
    EXPECT_NE(text.find("Unsupported file type\nFile: a.txt\n"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}
