/*
 * Tests the two prompters that answer without a window, the in-memory settings and the number
 * parser behind them. The scripted prompter is checked through its queues and records, the console
 * prompter through the text it writes to a temporary file. The settings test stores a value in
 * each form and reads it back, also in the wrong form, to see the fallback.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/ConsolePrompter.h"
#include "platform/ScriptedPrompter.h"
#include "platform/Settings.h"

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
    // The second dialog starts in "/end" because the first call wrote that into `folder`.
    EXPECT_EQ(p.dialogStartFolders, (std::vector<std::string>{"/start", "/end"}));
    {
        // The inner block matters: the cursor is given back when `wait` is destroyed, so the depth
        // is 1 inside and 0 after the brace.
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
    // Both prompters wrote to this one stream; C requires repositioning between writing and
    // reading, and the rewind also puts the read at the first byte.
    std::rewind(out);
    char buffer[512] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, out);
    std::fclose(out);
    const std::string text(buffer, n);
    EXPECT_NE(text.find("pass --yes"), std::string::npos);
    EXPECT_NE(text.find("Unsupported file type\nFile: a.txt\n"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(MemorySettings, KeepsEachValueInItsFormAndFallsBackOtherwise) {
    MemorySettings s;
    s.SetString("LastAddFolder", "/parts");
    s.SetNumber("Register", -5);
    s.SetBinary("MainFramePos", std::vector<uint8_t>(17, 1));
    // Starts with a digit on purpose: a parser that stopped at the first bad character would
    // return 1 instead of the fallback 120.
    s.SetString("cw#00", "1x");
    EXPECT_EQ(s.GetString("LastAddFolder", ""), "/parts");
    EXPECT_EQ(s.GetNumber("Register", 1), -5);
    EXPECT_EQ(s.GetNumber("cw#00", 120), 120) << "not a whole number";
    EXPECT_EQ(s.GetNumber("MainFramePos", 7), 7) << "a binary value is not a number";
    EXPECT_TRUE(s.GetBinary("MainFramePos", 17).has_value());
    EXPECT_FALSE(s.GetBinary("MainFramePos", 16).has_value()) << "size must match exactly";
    EXPECT_EQ(s.GetString("absent", "default"), "default");
}

TEST(ParseSettingsNumber, AcceptsOneSignedDecimalWithinRange) {
    struct Case {
        const char* text;
        std::optional<int32_t> value;
    };
    // The long numbers sit on both ends of int32_t and one above the top. White space is accepted
    // before the number but not after it.
    const Case kCases[] = {{"1", 1},
                           {" -5", -5},
                           {"+7", 7},
                           {"", std::nullopt},
                           {"1x", std::nullopt},
                           {"-", std::nullopt},
                           {"2147483647", 2147483647},
                           {"-2147483648", INT32_MIN},
                           {"2147483648", std::nullopt},
                           {"1 ", std::nullopt}};
    for (const Case& c : kCases) EXPECT_EQ(ParseSettingsNumber(c.text), c.value) << c.text;
}
