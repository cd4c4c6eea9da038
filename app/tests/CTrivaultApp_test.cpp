#include "app/CTrivaultApp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "AppTestFakes.h"
#include "app/AppTexts.h"
#include "app/AutomationHost.h"
#include "app/PathResolution.h"
#include "archive/CDocVnx.h"
#include "platform/ScriptedPrompter.h"
#include "platform/Settings.h"
#include "testsupport/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Notes each registering call by name, in order, so that a test can compare the whole list at
// once. The queries answer from the two public fields and leave no entry. As set here, everything
// is in place already, so an ordinary start has nothing to register.
class RecordingHost : public NoAutomationHost {
public:
    bool RegisterServer() override { return Record("RegisterServer"); }
    bool UnregisterServer() override { return Record("UnregisterServer"); }
    bool RegisterClassFactories() override { return Record("RegisterClassFactories"); }
    // A partial registration counts as not registered here; only ExtensionStatus tells it apart
    // from none.
    bool IsExtensionRegistered() override {
        return extension.registration == ExtensionRegistration::kFully;
    }
    ExtensionState ExtensionStatus() override { return extension; }
    // The silent flag goes into the recorded text, so a start that registers with silent off fails
    // the comparison.
    bool RegisterExtension(bool silent) override {
        return Record(silent ? "RegisterExtension(silent)" : "RegisterExtension");
    }
    bool IsShortcutPresent() override { return shortcutPresent; }
    bool CreateShortcut() override { return Record("CreateShortcut"); }
    bool Record(const char* what) {
        calls.push_back(what);
        return true;
    }
    ExtensionState extension{ExtensionRegistration::kFully, {}};
    bool shortcutPresent = true;
    std::vector<std::string> calls;
};

class AppTest : public ::testing::Test {
protected:
    // Three real part files, a .vnx file whose content is no archive, and just one of the help
    // pages: the tests for failed opens and for a missing page depend on exactly this set.
    void SetUp() override {
        for (const char* name : {"a.stl", "b.stl", "c.stl"}) WriteTetrahedron(dir / name);
        std::ofstream(dir / "damaged.vnx") << "not an archive at all";
        std::ofstream(dir / "TrivaultHelp.htm") << "<html></html>";
        // One prompter fills the first two services, so questions and status texts end up in the
        // same object. The closing string is the folder in which the help pages are looked up.
        app = std::make_unique<CTrivaultApp>(CTrivaultApp::Services{
            &prompter, &prompter, &settings, &desktop, &host, dir.string() + "/"});
    }
    void TearDown() override { app.reset(); }
    std::string P(const char* name) const { return (dir / name).string(); }
    // The yes is for the question about creating an archive that is not on disk yet, and has to be
    // in the queue before the call.
    CDocVnx* OpenArchive(const char* name) {
        prompter.yesNoAnswers.push_back(true);
        return app->OpenOrCreateArchive(P(name), CTrivaultApp::OpenMode::kOpenExisting);
    }

    testsupport::TempFolder temp{"app"};
    fs::path dir = temp.Path();
    ScriptedPrompter prompter;
    MemorySettings settings;
    FakeDesktop desktop;
    RecordingHost host;
    std::unique_ptr<CTrivaultApp> app;
};

TEST_F(AppTest, TwoStlFilesOnTheCommandLineAskForANewArchiveAndAddBoth) {
    prompter.archiveNames.push_back(P("new.vnx"));
    ASSERT_TRUE(app->InitInstance({P("a.stl"), P("b.stl")}));
    // An ASSERT, because the lines below index the first request and would read past the end of an
    // empty list.
    ASSERT_EQ(prompter.nameRequests.size(), 1u);
    EXPECT_TRUE(prompter.nameRequests[0].isNew);
    EXPECT_EQ(prompter.nameRequests[0].title, "New File");
    EXPECT_EQ(prompter.nameRequests[0].initialName, "NewFile");
    CDocVnx* doc = app->ActiveDocument();
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->GetPathName(), P("new.vnx"));
    EXPECT_EQ(doc->Archive().Parts().size(), 2u);
    EXPECT_TRUE(fs::exists(dir / "new.vnx"));
    EXPECT_TRUE(app->IsMainWindowVisible());
    EXPECT_EQ(desktop.framesCreated, 1);
    EXPECT_EQ(prompter.Unanswered(), 0);
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(AppTest, CancellingTheNameDialogEndsAStartWithFiles) {
    // An empty optional plays the cancelled dialog.
    prompter.archiveNames.push_back(std::nullopt);
    EXPECT_FALSE(app->InitInstance({P("a.stl")}));
    // The start fails, yet an untitled document is still there: cancelling the name does not take
    // it away.
    EXPECT_TRUE(app->ActiveDocument()->GetPathName().empty());
}

TEST_F(AppTest, CommandLineFilesAreCheckedAndMadeAbsolute) {
    // Relative names are resolved against the working folder, which belongs to the whole process.
    // Each test that uses such names therefore sets it for itself.
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    // Leaves the folder and enters it again by name, so the result matches only if the path is
    // really resolved and not just joined to the working folder.
    const std::string viaParent = "../" + dir.filename().string() + "/b.stl";
    const CommandLine line =
        app->ParseCommandLine({"a.stl", "-whatever", "nothere.stl", viaParent});
    EXPECT_EQ(line.action, CommandLine::Action::kRun);
    // The unknown switch vanishes without a message and the missing file is reported and dropped,
    // while the two others stay in their order. The expected side is canonical too, since the
    // temporary folder may itself be reached through a link.
    EXPECT_EQ(line.files, (std::vector<std::string>{fs::canonical(dir / "a.stl").string(),
                                                    fs::canonical(dir / "b.stl").string()}));
    EXPECT_EQ(prompter.shown, (std::vector<std::string>{"Can not find file 'nothere.stl'"}));

    prompter.shown.clear();
    // No a.txt exists, yet the message is about its type, so the type is judged before the file is
    // looked for. One such name ends the start before a frame is made, even with good files around
    // it.
    EXPECT_FALSE(app->InitInstance({"a.stl", "a.txt", "b.stl"}));
    EXPECT_EQ(prompter.shown, (std::vector<std::string>{"Unsupported file type\r\nFile: a.txt"}));
    EXPECT_EQ(desktop.framesCreated, 0);
    EXPECT_FALSE(ResolveLongPath(P("missing/a.stl")).has_value());
}

TEST_F(AppTest, AnArchiveNamedOnTheCommandLineThatDoesNotExistIsOfferedToBeCreated) {
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    // Only the folder is made canonical, because fs::canonical fails on a path that does not
    // exist.
    const std::string created = (fs::canonical(dir) / "new.vnx").string();
    prompter.yesNoAnswers = {true};
    ASSERT_TRUE(app->InitInstance({"new.vnx"}));
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(prompter.shown.empty()) << prompter.shown.front();
    EXPECT_EQ(prompter.questions,
              (std::vector<std::string>{"File '" + created +
                                        "' does not exist, do you want to create new?"}));
    ASSERT_NE(app->ActiveDocument(), nullptr);
    EXPECT_EQ(app->ActiveDocument()->GetPathName(), created);
    EXPECT_TRUE(app->ActiveDocument()->Archive().Parts().empty());
    EXPECT_TRUE(app->IsMainWindowVisible());

    // The folder must be there; a part file must be there itself.
    prompter.shown.clear();
    // The first name fails because its folder is missing and the second because a part cannot be
    // created. The third passes, since the parent folder exists, and comes back without the "..".
    const CommandLine line = app->ParseCommandLine({"nowhere/new.vnx", "new.stl", "../new.vnx"});
    EXPECT_EQ(line.files,
              (std::vector<std::string>{(fs::canonical(dir).parent_path() / "new.vnx").string()}));
    EXPECT_EQ(prompter.shown, (std::vector<std::string>{"Can not find file 'nowhere/new.vnx'",
                                                        "Can not find file 'new.stl'"}));
    // A dangling link is something there: saving would follow it somewhere else.
    fs::create_symlink(dir / "gone" / "target.vnx", dir / "link.vnx");
    // A check that follows links would find nothing here, as the target is missing, and would take
    // the name for a free one. The link itself has to be looked at.
    EXPECT_FALSE(ResolveMissingFile("link.vnx").has_value());
}

// InitInstance returning false says only that the program ends. The exit code separates a failure
// (1) from a start that did its work or was declined by the user (0).
TEST_F(AppTest, AStartThatEndsAtOnceSaysWhetherSomethingFailed) {
    struct Case {
        const char* why;
        std::vector<std::string> args;
        std::deque<bool> answers;
        bool goesOn;
        int exitCode;
    };
    const Case cases[] = {
        {"no files", {}, {}, true, 0},
        {"an unsupported file type", {P("notes.txt")}, {}, false, 1},
        {"registration", {"-RegServer"}, {}, false, 0},
        {"an archive that cannot be read", {P("damaged.vnx")}, {}, false, 1},
        {"creating a missing archive declined", {P("absent.vnx")}, {false}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ScriptedPrompter p;
        // Only the row that asks something carries an answer; a prompter per row keeps answers
        // from leaking into the next.
        p.yesNoAnswers = c.answers;
        RecordingHost fresh;
        CTrivaultApp other({&p, &p, &settings, &desktop, &fresh, ""});
        EXPECT_EQ(other.InitInstance(c.args), c.goesOn);
        EXPECT_EQ(other.ExitCode(), c.exitCode);
    }
}

TEST_F(AppTest, SwitchesRegisterOrStartTheServerWithoutAWindow) {
    struct Case {
        std::vector<std::string> args;
        bool continues;
        std::vector<std::string> calls;
    };
    // A slash, one dash or two dashes introduce a switch, and case does not matter. Registering
    // ends the start, even with a part file named after it, whereas the automation switches let
    // the program run on with its class factories registered.
    const Case cases[] = {
        {{"/regserver"}, false, {"RegisterServer"}},
        {{"-RegServer", P("a.stl")}, false, {"RegisterServer"}},
        {{"--UNREGSERVER"}, false, {"UnregisterServer"}},
        {{"-Automation"}, true, {"RegisterClassFactories"}},
        {{"/Embedding"}, true, {"RegisterClassFactories"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        RecordingHost fresh;
        CTrivaultApp other({&prompter, &prompter, &settings, &desktop, &fresh, ""});
        EXPECT_EQ(other.InitInstance(c.args), c.continues);
        EXPECT_EQ(fresh.calls, c.calls);
        EXPECT_FALSE(other.IsMainWindowVisible());
    }
    // The desktop is shared by all rows, so one check after the loop covers every start above.
    EXPECT_EQ(desktop.framesCreated, 0);
    // Without a server to offer, an automation start ends instead of waiting for nobody.
    NoAutomationHost none;
    CTrivaultApp bare({&prompter, &prompter, &settings, &desktop, &none, ""});
    EXPECT_FALSE(bare.InitInstance({"-automation"}));
}

// The extension and the shortcut are judged separately: a row may call for one, for both
// registering steps, or for nothing.
TEST_F(AppTest, StartUpRegistersTheIntegrationOnlyWhenTheSettingsAskForIt) {
    using R = ExtensionRegistration;
    struct Case {
        const char* why;
        const char* registerText;  // null: absent
        R registration;
        const char* blockedFolder;
        bool shortcutPresent;
        std::vector<std::string> calls;
    };
    // The comparison includes the order: the server first, then the extension, silently.
    const std::vector<std::string> registers = {"RegisterServer", "RegisterExtension(silent)"};
    const char* systemFolder = "/usr/lib/nautilus/extensions-4";
    const Case cases[] = {
        {"nothing registered", nullptr, R::kNone, "", true, registers},
        {"no menu entry", "1", R::kFully, "", false, {"CreateShortcut"}},
        {"switched off", "0", R::kNone, "", true, {}},
        {"unreadable setting", "junk", R::kNone, "", true, registers},
        // What a start left out is made at the next, unless a folder this user may not write
        // kept it out: that start said so already, and this one would stop there again.
        {"partly, nothing in the way", nullptr, R::kPartly, "", true, registers},
        {"partly, a folder in the way", nullptr, R::kPartly, systemFolder, true, {}},
        {"nothing, a folder in the way", nullptr, R::kNone, systemFolder, true, registers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MemorySettings s;
        // A null text leaves the setting absent, which acts like "1". Unreadable text does the
        // same, so only a readable 0 switches the registration off.
        if (c.registerText) s.SetString("Register", c.registerText);
        RecordingHost fresh;
        fresh.extension = {c.registration, c.blockedFolder};
        fresh.shortcutPresent = c.shortcutPresent;
        CTrivaultApp other({&prompter, &prompter, &s, &desktop, &fresh, ""});
        EXPECT_TRUE(other.InitInstance({}));
        EXPECT_EQ(fresh.calls, c.calls);
        EXPECT_TRUE(other.IsMainWindowVisible());
    }
    MemorySettings off;
    // The extension is fully registered by default here, so the missing shortcut is the one thing
    // left to do, and the setting alone keeps the list empty.
    off.SetNumber("StartMenuShortcut", 0);
    RecordingHost fresh;
    fresh.shortcutPresent = false;
    CTrivaultApp other({&prompter, &prompter, &off, &desktop, &fresh, ""});
    EXPECT_TRUE(other.InitInstance({}));
    EXPECT_TRUE(fresh.calls.empty());

    // Installed, the package provides the files: nothing is written at start, but an explicit
    // -RegServer still registers.
    MemorySettings defaults;
    RecordingHost bare;
    bare.extension = {ExtensionRegistration::kNone, {}};
    bare.shortcutPresent = false;
    // The last argument marks the program as installed by a package. Both the extension and the
    // shortcut are missing, so without it this start would have work to do.
    CTrivaultApp installed({&prompter, &prompter, &defaults, &desktop, &bare, "", true});
    EXPECT_TRUE(installed.InitInstance({}));
    EXPECT_TRUE(bare.calls.empty());
    EXPECT_TRUE(installed.IsMainWindowVisible());
    EXPECT_FALSE(installed.InitInstance({"-RegServer"}));
    EXPECT_EQ(bare.calls, (std::vector<std::string>{"RegisterServer"}));
}

TEST_F(AppTest, AMissingArchiveIsCreatedOnlyWhenTheUserAgrees) {
    // The extension in capitals is still recognised as an archive.
    const std::string path = P("x.VNX");
    prompter.yesNoAnswers.push_back(false);
    EXPECT_FALSE(app->HandleFileList({path}));
    EXPECT_EQ(prompter.questions,
              (std::vector<std::string>{"File '" + path +
                                        "' does not exist, do you want to create new?"}));
    // Declining leaves no document at all, not an untitled one.
    EXPECT_EQ(app->ActiveDocument(), nullptr);

    prompter.yesNoAnswers.push_back(true);
    EXPECT_TRUE(app->HandleFileList({path}));
    ASSERT_NE(app->ActiveDocument(), nullptr);
    EXPECT_EQ(app->ActiveDocument()->GetPathName(), path);
    EXPECT_TRUE(app->ActiveDocument()->Archive().Parts().empty());
    EXPECT_FALSE(fs::exists(path));  // the first save makes the file

    // With an archive open, one STL file goes straight in.
    EXPECT_TRUE(app->HandleFileList({P("a.stl")}));
    EXPECT_EQ(app->ActiveDocument()->Archive().Parts().size(), 1u);
    // Adding the part is what saved the archive: the file was not there before this call.
    EXPECT_TRUE(fs::exists(path));
    // Still the two questions from above, so adding to an open archive asked nothing.
    EXPECT_EQ(prompter.questions.size(), 2u);
    EXPECT_EQ(prompter.Unanswered(), 0);
}

TEST_F(AppTest, DroppedFilesArePassedInOneCallInTheOrderOfTheDrop) {
    ASSERT_NE(OpenArchive("drop.vnx"), nullptr);
    // Drops the texts left from opening, so that only those of the drop are looked at.
    prompter.statusTexts.clear();
    // The order is deliberately not alphabetical, since a sorted list would otherwise pass
    // unnoticed.
    app->OnDropFiles({P("c.stl"), P("a.stl"), P("b.stl")});
    // Keeps the texts that start with "Adding " and cuts off those seven characters, which leaves
    // the path.
    std::vector<std::string> adding;
    for (const std::string& text : prompter.statusTexts)
        if (text.rfind("Adding ", 0) == 0) adding.push_back(text.substr(7));
    EXPECT_EQ(adding, (std::vector<std::string>{P("c.stl"), P("a.stl"), P("b.stl")}));
    EXPECT_EQ(app->ActiveDocument()->Archive().Parts().size(), 3u);
}

TEST_F(AppTest, AddingToANamedArchiveAsksBeforeOpeningOneThatExists) {
    ASSERT_NE(OpenArchive("named.vnx"), nullptr);
    // Adding a part writes named.vnx to disk, which the question below depends on.
    ASSERT_TRUE(app->HandleFileList({P("a.stl")}));
    app->OnFileClose();
    // Closing leaves an untitled document, so the calls below cannot simply add to the open
    // archive.
    ASSERT_TRUE(app->ActiveDocument()->GetPathName().empty());
    prompter.questions.clear();

    prompter.yesNoAnswers.push_back(false);
    app->AddFilesToArchive({P("b.stl")}, P("named.vnx"));
    EXPECT_EQ(prompter.questions,
              (std::vector<std::string>{"File '" + P("named.vnx") +
                                        "' already exist, do you want to open it?"}));
    // Declining ends the program as well.
    EXPECT_EQ(desktop.quits, 1);

    prompter.yesNoAnswers.push_back(true);
    app->AddFilesToArchive({P("b.stl"), P("c.stl")}, P("named.vnx"));
    // Added, saved and closed again; with no client holding it the program ends.
    EXPECT_EQ(app->ActiveDocument(), nullptr);
    EXPECT_EQ(desktop.quits, 2);
    prompter.yesNoAnswers.push_back(true);
    ASSERT_NE(OpenArchive("named.vnx"), nullptr);
    // One part from the first session and two from the call that was agreed to, read back from the
    // saved file.
    EXPECT_EQ(app->ActiveDocument()->Archive().Parts().size(), 3u);
}

TEST_F(AppTest, AFailedOpenDropsANewWindowButKeepsAnOpenOneUntitled) {
    const std::string damaged = P("damaged.vnx");
    EXPECT_EQ(app->OpenDocumentFile(&damaged), nullptr);
    EXPECT_EQ(app->MainFrame(), nullptr);
    EXPECT_EQ(app->ActiveDocument(), nullptr);
    // One failed open shows one message, not one for each layer it passes through.
    ASSERT_EQ(prompter.shown.size(), 1u);

    ASSERT_NE(OpenArchive("kept.vnx"), nullptr);
    EXPECT_EQ(app->OpenDocumentFile(&damaged), nullptr);
    ASSERT_NE(app->MainFrame(), nullptr);
    // The window that held kept.vnx survives the failure, but its document no longer carries that
    // name.
    EXPECT_TRUE(app->ActiveDocument()->GetPathName().empty());
    // One frame was made and dropped by the first failed open and one was made for kept.vnx. The
    // second failed open used the frame already there.
    EXPECT_EQ(desktop.framesCreated, 2);
}

TEST_F(AppTest, HelpPagesOpenNextToTheProgramAndAddressesAsTheyAre) {
    app->ShowHelpPage(trivault::kHelpContents);
    // SetUp writes no such page, so this call ends in the message checked below and opens nothing.
    app->ShowHelpPage(trivault::kHelpExtract);
    app->ShowHelpPage(trivault::kHelpWebPage);
    // The web page is the build's home page: a build without one opens nothing for it.
    std::vector<std::string> opened{P("TrivaultHelp.htm")};
    if (!trivault::HelpPageText(132).empty()) opened.push_back(trivault::HelpPageText(132));
    EXPECT_EQ(desktop.opened, opened);
    EXPECT_EQ(prompter.shown,
              (std::vector<std::string>{"Can not find file '" + P("ExtractHelp.htm") + "'."}));
    EXPECT_EQ(trivault::AboutVersionLine(), "Trivault version 1.0.0.6");
}

TEST_F(AppTest, ExitClosesTheDocumentOnceAndEndsTheProgram) {
    int closes = 0;
    // Showing the window comes first because it brings the document to which the handler is
    // attached.
    app->ShowMainWindow(true);
    app->ActiveDocument()->onClose = [&] { ++closes; };
    EXPECT_TRUE(app->IsMainWindowVisible());
    app->ShowMainWindow(false);
    EXPECT_FALSE(app->IsMainWindowVisible());
    // Both ways out are taken in a row. Each asks the desktop to quit, which makes two, but the
    // document is already closed by the second and must not be closed again.
    app->QuitServer();
    app->OnAppExit();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(desktop.quits, 2);
}

}  // namespace
