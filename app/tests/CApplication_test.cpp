/*
 * Calls CApplication as an automation client would and reads the outcome from recorded prompts,
 * counters and files in a temporary folder. The fixture builds one CTrivaultApp from fakes and one
 * CAutomationLocks that the created objects share, while the host reports clients for as long as
 * the lock count is above zero. Resetting an object's pointer plays the client's release, the
 * moment at which the program may be asked to quit. The path rule for names sent by clients is
 * checked on its own, without the fixture.
 */
#include "app/CApplication.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "AppTestFakes.h"
#include "app/AutomationHost.h"
#include "archive/CDocVnx.h"
#include "archive/CVnxArchive.h"
#include "platform/ScriptedPrompter.h"
#include "platform/Settings.h"
#include "testsupport/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// A host whose clients are the automation objects alive.
class LockHost : public NoAutomationHost {
public:
    // The pointer is null while SetUp builds the app, because the locks need the app and the app
    // needs this host; a question asked then answers no clients.
    bool HasClients() const override { return locks && locks->Count() > 0; }
    void RevokeClassFactories() override { ++revokes; }
    const CAutomationLocks* locks = nullptr;
    int revokes = 0;
};

class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"a.stl", "b.stl"}) WriteTetrahedron(dir / name);
        app = std::make_unique<CTrivaultApp>(CTrivaultApp::Services{
            &prompter, &prompter, &settings, &desktop, &host, dir.string() + "/"});
        locks = std::make_unique<CAutomationLocks>(*app);
        host.locks = locks.get();
    }
    // The locks were built from the app, so they go before it.
    void TearDown() override {
        locks.reset();
        app.reset();
    }
    std::string P(const char* name) const { return (dir / name).string(); }
    std::unique_ptr<CApplication> Create() {
        return std::make_unique<CApplication>(*app, &settings, *locks);
    }

    testsupport::TempFolder temp{"automation"};
    fs::path dir = temp.Path();
    ScriptedPrompter prompter;
    MemorySettings settings;
    FakeDesktop desktop;
    LockHost host;
    std::unique_ptr<CTrivaultApp> app;
    std::unique_ptr<CAutomationLocks> locks;
};

TEST_F(ApplicationTest, OpenDocAndAddStlOnlyShowTheirTextAndAnswerTrue) {
    auto object = Create();
    EXPECT_TRUE(object->OpenDoc(P("a.vnx")));
    EXPECT_TRUE(object->AddSTL(P("a.stl")));
    EXPECT_EQ(prompter.shown,
              (std::vector<std::string>{"OpenDoc\r\n" + P("a.vnx"), "AddSTL\r\n" + P("a.stl")}));
    EXPECT_EQ(app->ActiveDocument(), nullptr);
    EXPECT_EQ(desktop.framesCreated, 0);
    EXPECT_FALSE(fs::exists(dir / "a.vnx"));
    EXPECT_FALSE(object->GetVisible());
}

TEST_F(ApplicationTest, HandleFilesKeepsTheFolderAndTakesRelativeNamesInIt) {
    auto object = Create();
    // No folder sub exists, so the name has to be resolved as text: sub/../missing.vnx in dir
    // becomes dir/missing.vnx in the question.
    prompter.yesNoAnswers.push_back(false);
    // Declining is the document flow's answer; the call itself still succeeds.
    EXPECT_TRUE(object->HandleFiles({"sub/../missing.vnx"}, dir.string()));
    EXPECT_EQ(settings.GetString("LastOpenFolder", ""), dir.string());
    EXPECT_EQ(prompter.questions,
              (std::vector<std::string>{"File '" + P("missing.vnx") +
                                        "' does not exist, do you want to create new?"}));
    EXPECT_EQ(app->ActiveDocument(), nullptr);

    // Two parts and no archive yet: the new-archive dialog comes first.
    prompter.archiveNames.push_back(P("parts.vnx"));
    // One absolute and one relative name end up in the same archive, and its name is asked for
    // once, not once per part.
    EXPECT_TRUE(object->HandleFiles({P("a.stl"), "b.stl"}, dir.string()));
    ASSERT_NE(app->ActiveDocument(), nullptr);
    EXPECT_EQ(app->ActiveDocument()->Archive().Parts().size(), 2u);
    EXPECT_EQ(prompter.nameRequests.size(), 1u);
}

TEST_F(ApplicationTest, TheLastObjectEndsTheProgramOnlyWithoutAShownWindow) {
    struct Case {
        const char* why;
        bool show;
        bool hideAgain;
        int quits;
    };
    const Case cases[] = {
        {"nothing shown", false, false, 1},
        {"window shown", true, false, 0},
        {"window shown, then hidden", true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        desktop.quits = 0;
        app->ShowMainWindow(false);  // what the case before left on screen
        auto first = Create();
        auto second = Create();
        EXPECT_FALSE(first->GetVisible());
        if (c.show) first->SetVisible(true);
        // Hiding goes through the other object; the window belongs to the app, so first must
        // report it hidden too.
        if (c.hideAgain) second->SetVisible(false);
        EXPECT_EQ(first->GetVisible(), c.show && !c.hideAgain);
        first.reset();
        EXPECT_EQ(desktop.quits, 0);  // still held by the second
        second.reset();
        EXPECT_EQ(desktop.quits, c.quits);
        EXPECT_EQ(locks->Count(), 0);
        if (c.show) {
            ASSERT_NE(app->ActiveDocument(), nullptr);
            EXPECT_TRUE(app->ActiveDocument()->GetPathName().empty());
        }
    }
}

TEST_F(ApplicationTest, AddToFileFillsTheArchiveAndTheReleaseThenEndsTheProgram) {
    auto object = Create();
    EXPECT_TRUE(object->AddToFile({"a.stl", P("b.stl")}, "out.vnx", dir.string()));
    EXPECT_EQ(app->ActiveDocument(), nullptr);  // added, saved and closed
    EXPECT_EQ(desktop.quits, 0);                // the client still holds the program
    EXPECT_TRUE(prompter.questions.empty());
    object.reset();
    EXPECT_EQ(desktop.quits, 1);

    CVnxArchive archive;
    // Read back from disk by a separate archive object, which shows that the parts were saved
    // under the client's folder.
    ASSERT_GE(archive.OpenArchive(P("out.vnx")), 0);
    EXPECT_EQ(archive.Parts().size(), 2u);
}

TEST_F(ApplicationTest, QuitStopsServingAndClosesAShownWindow) {
    auto object = Create();
    object->Quit();
    EXPECT_EQ(host.revokes, 1);
    EXPECT_EQ(desktop.quits, 0);  // no window: the release ends it
    object->SetVisible(true);
    object->Quit();
    EXPECT_EQ(host.revokes, 2);
    // Closing the shown window asks for the quit although the object is still alive; without a
    // window, the first Quit left that to the release.
    EXPECT_EQ(desktop.quits, 1);
    EXPECT_FALSE(object->GetVisible());
}

TEST(AbsoluteClientPath, TakesRelativeNamesInTheClientsFolder) {
    struct Case {
        const char* path;
        const char* folder;
        const char* expected;
    };
    // An absolute name ignores the folder, and dots are folded: ../a.stl in /y/z/ gives /y/a.stl.
    // An empty name stays empty instead of becoming the folder.
    const Case cases[] = {
        {"/x/a.stl", "/y", "/x/a.stl"},
        {"a.stl", "/y/z", "/y/z/a.stl"},
        {"../a.stl", "/y/z/", "/y/a.stl"},
        {"/x/./b/../a.vnx", "", "/x/a.vnx"},
        {"", "/y", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(AbsoluteClientPath(c.path, c.folder), c.expected);
    }
    // A relative client folder is not used at all: the name lands in the working directory, as
    // /tmp/a.stl and not /tmp/relative/a.stl. The directory change holds for the whole test
    // process.
    ASSERT_EQ(::chdir("/tmp"), 0);
    EXPECT_EQ(AbsoluteClientPath("a.stl", "relative"), "/tmp/a.stl");
}

}  // namespace
