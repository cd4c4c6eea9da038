/*
 * The tests work CConfigDlg as a user would, setting its boxes and calling accept or reject, and
 * then check what is left outside it: files in a temporary folder, stored settings, messages shown
 * and the fake module's log of calls. SetUp lays out a program folder, puts CDesktopIntegration
 * over it and CAutomationServer over that. Where a test needs the results of the module's
 * registration, it writes them itself with WriteExtensionKeys. A dialog takes its state when it is
 * made, so a new one is opened to see a change.
 */
#include "ui/CConfigDlg.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "UiTest.h"
#include "app/AppIdentity.h"
#include "app/AppTexts.h"
#include "app/CAutomationServer.h"
#include "app/CDesktopIntegration.h"
#include "app/RegistryKey.h"
#include "testsupport/TestFiles.h"

namespace fs = std::filesystem;

namespace {

// It has the real library's file name, so a copy in the program's folder is found where the real
// module would be.
const fs::path kFakeModule =
    fs::path(TRIVAULT_BINARY_DIR) / "test-modules" / trivault::kExtensionLibrary;

using testsupport::ReadText;

// The dialog over the real desktop integration of a program in a private folder, with the
// stand-in extension module beside it.
class ConfigDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs its application object before the first widget is made.
        UiApp();
        fs::create_directories(dir / "bin");
        fs::copy_file(fs::path(TRIVAULT_SOURCE_DIR) / "app/dbus" / trivault::kInterfaceFile,
                      dir / "bin" / trivault::kInterfaceFile);
        fs::copy_file(kFakeModule, dir / "bin" / trivault::kExtensionLibrary);
        // The module learns of its log through the environment, which outlives a test. The result
        // variable is therefore cleared here and again in TearDown, so that a refusal set by one
        // test can't reach the next.
        log = dir / "extension.log";
        ::setenv("TRIVAULT_FAKE_EXTENSION_LOG", log.c_str(), 1);
        ::unsetenv("TRIVAULT_FAKE_EXTENSION_RESULT");
        // The last two folders, those of a system installation, stay empty, so only the user's own
        // files under data and store count here.
        integration = std::make_unique<CDesktopIntegration>(
            prompter, (dir / "bin/trivault").string(),
            IntegrationFolders{dir / "data", dir / "store", {}, {}});
        host = std::make_unique<CAutomationServer>(*integration);
    }
    void TearDown() override {
        ::unsetenv("TRIVAULT_FAKE_EXTENSION_LOG");
        ::unsetenv("TRIVAULT_FAKE_EXTENSION_RESULT");
        // The server was built over the integration, so it goes first.
        host.reset();
        integration.reset();
    }
    // Shown with show() and not exec(), so the call returns and the test can set boxes. A child's
    // isVisible() holds only while its window is shown.
    std::unique_ptr<CConfigDlg> Open() {
        auto dialog = std::make_unique<CConfigDlg>(*host, prompter, &settings, nullptr);
        dialog->show();
        return dialog;
    }
    // What the extension module's registration writes, for the module beside `program`: the
    // keys, the file type and the thumbnailer.
    void WriteExtensionKeys(const fs::path& module) {
        fs::create_directories(dir / "data/mime/packages");
        fs::create_directories(dir / "data/thumbnailers");
        std::ofstream(dir / "data/mime/packages/trivault.xml") << "<mime-info/>";
        std::ofstream(dir / "data/thumbnailers/trivault.thumbnailer") << "[Thumbnailer Entry]\n";
        // The keys go into the test's own store folder. The last one names the library by its full
        // path, which is what ties the registration to one particular module.
        const auto set = [&](const std::string& key, const std::string& value) {
            RegistryKey(RegistryKey::Root::kClassesRoot, key, dir / "store").SetString("", value);
        };
        for (const char* type : {".stl", ".obj", ".ply", ".3mf", ".vnx"})
            set(type, trivault::kDocumentType);
        set(std::string(trivault::kDocumentType) + "\\shellex\\ContextMenuHandlers\\Trivault",
            trivault::kExtensionClsid);
        set(std::string("CLSID\\") + trivault::kExtensionClsid + "\\InprocServer32",
            module.string());
    }
    // Asks whether the key is there at all, so a stored 0 counts as stored.
    bool Stored(const char* name) { return settings.values.count(name) != 0; }

    // Declared before dir, which is initialised from it.
    testsupport::TempFolder temp{"config"};
    fs::path dir = temp.Path();
    fs::path log;
    ScriptedPrompter prompter;
    MemorySettings settings;
    std::unique_ptr<CDesktopIntegration> integration;
    std::unique_ptr<CAutomationServer> host;
};

TEST_F(ConfigDlgTest, BoxesOpenFromWhatIsInstalledForThisProgram) {
    // Another copy registered everything from its own folder.
    settings.SetNumber("Register", 1);
    settings.SetNumber("StartMenuShortcut", 1);
    fs::create_directories(dir / "other");
    fs::copy_file(dir / "bin" / trivault::kInterfaceFile, dir / "other" / trivault::kInterfaceFile);
    // It works in the same folders as the fixture's integration, so its service file and menu
    // entry lie exactly where this program's would.
    CDesktopIntegration other(prompter, (dir / "other/trivault").string(), integration->Folders());
    ASSERT_TRUE(other.RegisterServer());
    ASSERT_TRUE(other.CreateShortcut());
    // These keys name this program's module, while the registered server is the other copy's. One
    // half that fits isn't enough to tick the box.
    WriteExtensionKeys(dir / "bin" / trivault::kExtensionLibrary);
    auto dialog = Open();
    EXPECT_FALSE(dialog->ExtensionBox().isChecked());
    EXPECT_FALSE(dialog->ShortcutBox().isChecked());

    // This program's own registration.
    ASSERT_TRUE(integration->RegisterServer());
    // Registering again takes over the files of the other copy, after which the same boxes come up
    // ticked.
    ASSERT_TRUE(integration->CreateShortcut());
    dialog = Open();
    // checkState() is compared because isChecked() is also true for a partly checked box.
    EXPECT_EQ(dialog->ExtensionBox().checkState(), Qt::Checked);
    EXPECT_TRUE(dialog->ShortcutBox().isChecked());
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(ConfigDlgTest, SwitchingBothOnAndOffAgainRegistersAndRemembers) {
    auto dialog = Open();
    dialog->ExtensionBox().setChecked(true);
    dialog->ShortcutBox().setChecked(true);
    dialog->accept();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(fs::exists(integration->ServiceFilePath()));
    EXPECT_TRUE(integration->IsShortcutPresent());
    // The log gets one line for each call, so this also shows that the module was called just
    // once.
    EXPECT_EQ(ReadText(log), "register\n");
    // The default of -1 can't be mistaken for a stored 0 or 1.
    EXPECT_EQ(settings.GetNumber("Register", -1), 1);
    EXPECT_EQ(settings.GetNumber("StartMenuShortcut", -1), 1);

    WriteExtensionKeys(dir / "bin" / trivault::kExtensionLibrary);  // as the module would
    dialog = Open();
    ASSERT_EQ(dialog->ExtensionBox().checkState(), Qt::Checked);
    dialog->ExtensionBox().setChecked(false);
    dialog->ShortcutBox().setChecked(false);
    dialog->accept();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(fs::exists(integration->ServiceFilePath()));
    EXPECT_FALSE(fs::exists(integration->ShortcutPath()));
    // The log has grown by one line: switching off made a single unregister call after the earlier
    // register.
    EXPECT_EQ(ReadText(log), "register\nunregister\n");
    EXPECT_EQ(settings.GetNumber("Register", -1), 0);
    EXPECT_EQ(settings.GetNumber("StartMenuShortcut", -1), 0);
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(ConfigDlgTest, AFailedExtensionChangePutsTheBoxBackAndWritesNothing) {
    struct Case {
        const char* why;
        // A plain function pointer, so the lambdas capture nothing and get the folder as an
        // argument.
        void (*damage)(const fs::path& dir);
        std::string message;
        const char* calls;  // of the extension module
    };
    const Case cases[] = {
        {"the server cannot be registered",
         [](const fs::path& d) { fs::remove(d / "bin" / trivault::kInterfaceFile); },
         trivault::kCannotRegisterServer, ""},
        {"the module refuses",
         [](const fs::path&) { ::setenv("TRIVAULT_FAKE_EXTENSION_RESULT", "-2147024891", 1); },
         "Can not add Trivault to the file manager's context menu\nYou must have permission to "
         "write to the folder " +
             (dir / "store").string(),
         "register\n"},
        {"no module beside the program",
         [](const fs::path& d) { fs::remove(d / "bin" / trivault::kExtensionLibrary); },
         "Could not load" + (dir / "bin" / trivault::kExtensionLibrary).string(), ""},
    };
    // Each round first puts back the interface file and the module and clears the result variable,
    // so that only the damage of its own case is in effect. The log is removed as well, and an
    // empty expected text means the module wasn't called: without the interface file the attempt
    // ends before it gets that far.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove(log);
        prompter.shown.clear();
        ::unsetenv("TRIVAULT_FAKE_EXTENSION_RESULT");
        fs::copy_file(fs::path(TRIVAULT_SOURCE_DIR) / "app/dbus" / trivault::kInterfaceFile,
                      dir / "bin" / trivault::kInterfaceFile, fs::copy_options::overwrite_existing);
        fs::copy_file(kFakeModule, dir / "bin" / trivault::kExtensionLibrary,
                      fs::copy_options::overwrite_existing);
        c.damage(dir);
        auto dialog = Open();
        dialog->ExtensionBox().setChecked(true);
        dialog->accept();
        // After a failure the dialog stays open with the box as it was before the attempt, one
        // message has been shown and no Register key is written.
        EXPECT_NE(dialog->result(), QDialog::Accepted);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->ExtensionBox().checkState(), Qt::Unchecked);
        EXPECT_EQ(prompter.shown, (std::vector<std::string>{c.message}));
        EXPECT_EQ(ReadText(log), c.calls);
        EXPECT_FALSE(Stored("Register"));
    }
}

TEST_F(ConfigDlgTest, AnEntryThatCannotBeSavedKeepsTheChoiceAndIsNotTriedTwice) {
    fs::create_directories(dir / "data");
    // A file stands where the folder for menu entries belongs, so making the entry fails whatever
    // rights the user has.
    std::ofstream(dir / "data/applications") << "not a folder";
    auto dialog = Open();
    dialog->ShortcutBox().setChecked(true);
    dialog->accept();
    EXPECT_TRUE(dialog->isVisible());
    // Unlike the extension's box after a failure, this one keeps the user's tick.
    EXPECT_TRUE(dialog->ShortcutBox().isChecked());
    EXPECT_EQ(prompter.shown,
              (std::vector<std::string>{"Can not add Trivault to the applications menu"}));

    // The second OK closes the dialog without a new attempt: the number of messages stays at 1 and
    // the key stays absent.
    dialog->accept();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(prompter.shown.size(), 1u);
    EXPECT_FALSE(Stored("StartMenuShortcut"));
}

TEST_F(ConfigDlgTest, WhatTheSystemInstallationProvidesIsShownAndLeftAlone) {
    // The files a package installs for this program.
    const std::string program = (dir / "bin/trivault").string();
    // Two places stand for the system: the shared data folders, and the file manager's folder for
    // the module. The Exec lines written below name this program, so the entries count as its own.
    const fs::path share = dir / "system/share";
    const fs::path extensions = dir / "system/extensions";
    for (const char* folder : {"dbus-1/services", "applications", "mime/packages", "thumbnailers"})
        fs::create_directories(share / folder);
    fs::create_directories(extensions);
    std::ofstream(share / "dbus-1/services/com.kestrova.Trivault.service")
        << "[D-BUS Service]\nName=com.kestrova.Trivault\nExec=" << program << " -Automation\n";
    std::ofstream(share / "applications" / trivault::kShortcutFile)
        << "[Desktop Entry]\nType=Application\nName=Trivault\nExec=" << program << " %F\n";
    std::ofstream(share / "mime/packages/trivault.xml") << "<mime-info/>";
    std::ofstream(share / "thumbnailers/trivault.thumbnailer") << "[Thumbnailer Entry]\n";
    fs::copy_file(kFakeModule, extensions / trivault::kExtensionLibrary);
    // The user's folders are the fixture's, so anything the dialog wrote for the user would appear
    // under data or store.
    CDesktopIntegration installed(
        prompter, program, IntegrationFolders{dir / "data", dir / "store", {share}, extensions});
    CAutomationServer installedHost(installed);

    {
        CConfigDlg dialog(installedHost, prompter, &settings, nullptr);
        dialog.show();
        for (auto [box, note] : {std::pair{&dialog.ExtensionBox(), &dialog.ExtensionNote()},
                                 std::pair{&dialog.ShortcutBox(), &dialog.ShortcutNote()}}) {
            SCOPED_TRACE(box->text().toStdString());
            EXPECT_TRUE(box->isChecked());
            EXPECT_FALSE(box->isEnabled());
            EXPECT_TRUE(note->isVisible());
            EXPECT_EQ(note->text().toStdString(), "Provided by the system installation");
        }
        // Accepting with nothing changed must do nothing. SetUp makes only the bin folder, so the
        // absence of data, store and log proves that no user file was written and the module
        // wasn't called.
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_FALSE(fs::exists(dir / "data"));
    EXPECT_FALSE(fs::exists(dir / "store"));
    EXPECT_FALSE(fs::exists(log));
    EXPECT_TRUE(settings.values.empty());

    // A menu entry of the user's own beside the system's stays the user's to switch off.
    ASSERT_TRUE(installed.CreateShortcut());
    // Opened after the user's entry exists, so the box is now enabled and has no note.
    CConfigDlg dialog(installedHost, prompter, &settings, nullptr);
    dialog.show();
    EXPECT_TRUE(dialog.ShortcutBox().isChecked());
    EXPECT_TRUE(dialog.ShortcutBox().isEnabled());
    EXPECT_FALSE(dialog.ShortcutNote().isVisible());
    dialog.ShortcutBox().setChecked(false);
    dialog.accept();
    EXPECT_FALSE(fs::exists(installed.ShortcutPath()));
    // Only the user's entry goes; the system's entry stays.
    EXPECT_TRUE(fs::exists(share / "applications" / trivault::kShortcutFile));
    EXPECT_TRUE(prompter.shown.empty());

    // The build tree's own program (the fixture's, with no system folders) shows no note.
    auto plain = Open();
    EXPECT_FALSE(plain->ExtensionNote().isVisible());
    EXPECT_FALSE(plain->ShortcutNote().isVisible());
}

// The module could write the user's own files but not the file manager's folder (here a path
// under a file, which no user can make, root included): the box says what is there, and
// clearing it takes that back.
TEST_F(ConfigDlgTest, APartlyRegisteredExtensionShowsWhatIsMissingAndCanBeTakenBack) {
    std::ofstream(dir / "file") << "not a folder";
    const fs::path refused = dir / "file" / "extensions";
    // Both are built again, because the server works on the integration it was given when it was
    // made.
    integration = std::make_unique<CDesktopIntegration>(
        prompter, (dir / "bin/trivault").string(),
        IntegrationFolders{dir / "data", dir / "store", {}, refused});
    host = std::make_unique<CAutomationServer>(*integration);
    ASSERT_TRUE(integration->RegisterServer());
    WriteExtensionKeys(dir / "bin" / trivault::kExtensionLibrary);

    auto dialog = Open();
    // The keys and files are there, but the module can't be in the refused folder, and that makes
    // the state partial rather than checked.
    EXPECT_EQ(dialog->ExtensionBox().checkState(), Qt::PartiallyChecked);
    EXPECT_TRUE(dialog->ExtensionNote().isVisible());
    EXPECT_EQ(dialog->ExtensionNote().text().toStdString(),
              "Only partly registered: the file type and its thumbnails are, but the context "
              "menu needs permission to write to the folder " +
                  refused.string() + ".");
    WriteReviewPicture(dialog->grab().toImage(), "trivault_configuration_partly.png");

    dialog->ExtensionBox().setCheckState(Qt::Unchecked);
    dialog->accept();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // Clearing a partly checked box unregisters just as clearing a full one does, with one call to
    // the module.
    EXPECT_EQ(ReadText(log), "unregister\n");
    EXPECT_FALSE(fs::exists(integration->ServiceFilePath()));
    EXPECT_EQ(settings.GetNumber("Register", -1), 0);
    EXPECT_TRUE(prompter.shown.empty());
}

// The program's own preferences: each one key, written on OK only where it changed, read
// again when the dialog opens.
TEST_F(ConfigDlgTest, PreferencesAreOneKeyEachAndReadBack) {
    {
        auto dialog = Open();
        EXPECT_TRUE(dialog->ExtractAsk().isChecked()) << "asks by default";
        EXPECT_TRUE(dialog->MemoryWarningBox().isChecked());
        EXPECT_FALSE(dialog->EdgesBox().isChecked());
        EXPECT_EQ(dialog->ThreadsBox().value(), 0) << "all the processors";
        WriteReviewPicture(dialog->grab().toImage(), "trivault_preferences.png");
        dialog->ExtractFixed().setChecked(true);
        dialog->ExtractFolder().setText(QStringLiteral("/parts/out"));
        dialog->MemoryWarningBox().setChecked(false);
        dialog->EdgesBox().setChecked(true);
        dialog->BackgroundBox().setCurrentIndex(1);
        dialog->ThreadsBox().setValue(3);
        dialog->accept();
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
    }
    // Six controls were changed and six keys are expected. Comparing the whole map also shows that
    // nothing else was written, such as the keys of the two untouched boxes. Switches are kept as
    // 0 or 1, and the background as its index in the list.
    const std::map<std::string, std::string, std::less<>> expected = {
        {"ExtractTo", "1"}, {"ExtractFolder", "/parts/out"}, {"ShowMemoryWarning", "0"},
        {"ViewEdges", "1"}, {"ViewBackground", "1"},         {"Threads", "3"}};
    EXPECT_EQ(settings.values, expected);
    auto again = Open();
    EXPECT_TRUE(again->ExtractFixed().isChecked());
    EXPECT_EQ(again->ExtractFolder().text().toStdString(), "/parts/out");
    EXPECT_FALSE(again->MemoryWarningBox().isChecked());
    EXPECT_TRUE(again->EdgesBox().isChecked());
    EXPECT_EQ(again->BackgroundBox().currentIndex(), 1);
    EXPECT_EQ(again->ThreadsBox().value(), 3);
}

TEST_F(ConfigDlgTest, CancelChangesNothing) {
    auto dialog = Open();
    dialog->ExtensionBox().setChecked(true);
    dialog->ShortcutBox().setChecked(true);
    dialog->reject();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    // SetUp doesn't create these folders, so finding them would mean that a box had acted before
    // OK.
    EXPECT_FALSE(fs::exists(dir / "data"));
    EXPECT_FALSE(fs::exists(dir / "store"));
    EXPECT_FALSE(fs::exists(log));
    EXPECT_TRUE(settings.values.empty());
    EXPECT_TRUE(prompter.shown.empty());
}

}  // namespace
