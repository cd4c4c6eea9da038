#include "app/CDesktopIntegration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/AppIdentity.h"
#include "app/AppTexts.h"
#include "app/RegistryKey.h"
#include "platform/ScriptedPrompter.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestFiles.h"

namespace fs = std::filesystem;
using Root = RegistryKey::Root;

namespace {

// The interface file of the source tree itself, so the tests compare what gets installed with the
// real description.
const fs::path kInterfaceSource =
    fs::path(TRIVAULT_SOURCE_DIR) / "app/dbus" / trivault::kInterfaceFile;
const fs::path kFakeModule =
    fs::path(TRIVAULT_BINARY_DIR) / "test-modules" / trivault::kExtensionLibrary;

using testsupport::ReadText;

class IntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "bin");
        // Registration needs the interface file beside the program; without it RegisterServer
        // fails, as a later case shows.
        fs::copy_file(kInterfaceSource, dir / "bin" / trivault::kInterfaceFile);
        // Plain text is enough for the program, because the tests look only at its path in the
        // files and keys.
        std::ofstream(dir / "bin/trivault") << "program";
        // The user's data folder and the key store. The system data folders and the file manager's
        // extension folder start out empty, and the tests that need them set them later.
        folders = {dir / "data", dir / "store", {}, {}};
        log = dir / "extension.log";
        ::setenv("TRIVAULT_FAKE_EXTENSION_LOG", log.c_str(), 1);
        ::unsetenv("TRIVAULT_FAKE_EXTENSION_RESULT");
    }
    // The environment belongs to the process, so values left here would reach the tests that run
    // afterwards.
    void TearDown() override {
        ::unsetenv("TRIVAULT_FAKE_EXTENSION_LOG");
        ::unsetenv("TRIVAULT_FAKE_EXTENSION_RESULT");
    }
    // An empty argument means the fixture's own program. Passing another path gives a second copy
    // of the program that shares the same folders, which is how tests tell "registered" from
    // "registered by someone else".
    CDesktopIntegration Integration(const std::string& program = {}) {
        return CDesktopIntegration(
            prompter, program.empty() ? (dir / "bin/trivault").string() : program, folders);
    }
    std::string Default(const std::string& key) {
        return RegistryKey(Root::kClassesRoot, key, folders.keyStore).GetString("", "<none>");
    }
    std::vector<std::string> Subkeys(const std::string& key) {
        std::vector<std::string> names;
        RegistryKey(Root::kClassesRoot, key, folders.keyStore).EnumSubkeys(names);
        return names;
    }
    // The assertion sits in a void helper, so a failed write is reported but ends only this
    // helper; the calling test goes on.
    void SetDefault(const std::string& key, const std::string& value) {
        ASSERT_TRUE(RegistryKey(Root::kClassesRoot, key, folders.keyStore).SetString("", value));
    }
    // What the extension module's own registration writes, pointing at `module`: the keys,
    // the file type and the thumbnailer.
    void WriteExtensionKeys(const fs::path& module) {
        fs::create_directories(folders.dataHome / "mime/packages");
        fs::create_directories(folders.dataHome / "thumbnailers");
        std::ofstream(folders.dataHome / "mime/packages/trivault.xml") << "<mime-info/>";
        std::ofstream(folders.dataHome / "thumbnailers/trivault.thumbnailer")
            << "[Thumbnailer Entry]\n";
        // All five types have to point at the document type; the status test below changes .stl,
        // .vnx, .3mf and .ply one at a time and each time expects kNone.
        for (const char* type : {".stl", ".obj", ".ply", ".3mf", ".vnx"})
            SetDefault(type, trivault::kDocumentType);
        SetDefault(
            std::string(trivault::kDocumentType) + "\\shellex\\ContextMenuHandlers\\Trivault",
            trivault::kExtensionClsid);
        SetDefault(std::string("CLSID\\") + trivault::kExtensionClsid + "\\InprocServer32",
                   module.string());
    }

    testsupport::TempFolder temp{"integration"};
    fs::path dir = temp.Path();
    fs::path log;
    IntegrationFolders folders;
    ScriptedPrompter prompter;
};

TEST_F(IntegrationTest, RegisteringTwiceLeavesOneSetOfKeysAndUnregisteringRemovesThem) {
    CDesktopIntegration integration = Integration();
    const std::string program = integration.ProgramPath();
    // A stale entry of an earlier registration goes with it.
    SetDefault(std::string("CLSID\\") + trivault::kAppClsid + "\\Stale", "x");
    ASSERT_TRUE(integration.RegisterServer());
    ASSERT_TRUE(integration.RegisterServer());
    EXPECT_TRUE(prompter.shown.empty());

    // The path is expected bare in the Exec line, so this check relies on a temporary folder whose
    // name needs no quoting.
    EXPECT_EQ(ReadText(integration.ServiceFilePath()),
              "[D-BUS Service]\nName=com.kestrova.Trivault\nExec=" + program + " -Automation\n");
    EXPECT_EQ(ReadText(integration.InstalledInterfacePath()), ReadText(kInterfaceSource));
    const std::string classKey = std::string("CLSID\\") + trivault::kAppClsid;
    // The lists are compared whole, so a second class, a duplicate from the repeated registration
    // or the Stale key planted above would make them differ.
    EXPECT_EQ(Subkeys("CLSID"), (std::vector<std::string>{trivault::kAppClsid}));
    EXPECT_EQ(Subkeys(classKey), (std::vector<std::string>{"LocalServer32", "ProgID"}));
    EXPECT_EQ(Default(classKey), "Trivault Application");
    EXPECT_EQ(Default(classKey + "\\LocalServer32"), program);
    EXPECT_EQ(Default(classKey + "\\ProgID"), "Trivault.Application");
    EXPECT_EQ(Default("Trivault.Application"), "Trivault Application");
    EXPECT_EQ(Default("Trivault.Application\\CLSID"), trivault::kAppClsid);
    const std::string interfaceKey = std::string("Interface\\") + trivault::kAppIid;
    EXPECT_EQ(Default(interfaceKey), "IApplication");
    EXPECT_EQ(Default(interfaceKey + "\\TypeLib"), trivault::kTypeLibId);
    EXPECT_EQ(RegistryKey(Root::kClassesRoot, interfaceKey + "\\TypeLib", folders.keyStore)
                  .GetString("Version", ""),
              "1.0");
    EXPECT_EQ(Default(std::string("TypeLib\\") + trivault::kTypeLibId + "\\1.0"), "Trivault");

    ASSERT_TRUE(integration.UnregisterServer());
    EXPECT_FALSE(fs::exists(integration.ServiceFilePath()));
    EXPECT_FALSE(fs::exists(integration.InstalledInterfacePath()));
    // The three container keys stay behind, but with nothing left below them.
    for (const char* root : {"CLSID", "Interface", "TypeLib"}) {
        SCOPED_TRACE(root);
        RegistryKey kept(Root::kClassesRoot, root, folders.keyStore);
        EXPECT_TRUE(kept.Open(Root::kClassesRoot, root, false));
        EXPECT_TRUE(Subkeys(root).empty());
    }
    EXPECT_EQ(Default("Trivault.Application"), "<none>");
    EXPECT_TRUE(integration.UnregisterServer());  // nothing left to remove is no failure
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(IntegrationTest, ARegistrationThatCannotBeWrittenSaysSo) {
    struct Case {
        const char* why;
        // A plain function pointer, which the lambdas convert to only because they capture
        // nothing; the folder comes in as the argument.
        void (*damage)(const fs::path& dir);
        bool unregister;
        const char* message;
    };
    const Case cases[] = {
        {"no interface file beside the program",
         [](const fs::path& d) { fs::remove(d / "bin" / trivault::kInterfaceFile); }, false,
         trivault::kCannotRegisterServer},
        {"services folder is a file",
         [](const fs::path& d) {
             // With a regular file in the place of the services folder, the activation file has
             // nowhere to go.
             fs::create_directories(d / "data/dbus-1");
             std::ofstream(d / "data/dbus-1/services") << "x";
         },
         false, trivault::kCannotRegisterServer},
        {"activation file cannot be removed",
         [](const fs::path& d) {
             // A folder takes the activation file's name and holds another folder, x, so removing
             // it as a single file fails.
             fs::create_directories(d / "data/dbus-1/services/com.kestrova.Trivault.service/x");
         },
         true, trivault::kCannotUnregisterServer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Undoes the case before: the data folder starts empty again, and the interface file,
        // which the first case deletes, comes back. The copy may overwrite because the other cases
        // leave it in place.
        fs::remove_all(dir / "data");
        fs::copy_file(kInterfaceSource, dir / "bin" / trivault::kInterfaceFile,
                      fs::copy_options::overwrite_existing);
        c.damage(dir);
        prompter.shown.clear();
        CDesktopIntegration integration = Integration();
        EXPECT_FALSE(c.unregister ? integration.UnregisterServer() : integration.RegisterServer());
        // Comparing the whole list also makes sure that a failure is told once, not once for each
        // step that failed.
        EXPECT_EQ(prompter.shown, (std::vector<std::string>{c.message}));
    }
}

TEST_F(IntegrationTest, ExecLinesStartExactlyTheProgramWhateverItsPathHolds) {
    // The names end up as folders in the program's path. The last one holds a space, a quote, a
    // dollar sign, a backtick, a backslash and a percent sign, which have a meaning of their own
    // in an Exec line.
    for (const char* name : {"plain-name_1.0", "with space", "odd \"$`\\% chars"}) {
        SCOPED_TRACE(name);
        const fs::path program = dir / name / "trivault";
        fs::create_directories(program.parent_path());
        // A round trip: ExecProgram must take back the quoting and stop before the argument,
        // giving the same path as went in.
        EXPECT_EQ(ExecProgram(QuoteExecArgument(program.string()) + " -Automation"),
                  program.string());
        CDesktopIntegration integration = Integration(program.string());
        // The rounds share one data folder, so from the second on this replaces the entry of the
        // program before.
        ASSERT_TRUE(integration.CreateShortcut());
        EXPECT_TRUE(integration.IsShortcutPresent());
        EXPECT_FALSE(Integration().IsShortcutPresent());  // another copy's entry
    }
    // An argument without its closing quote names no program, and the answer is empty, not the
    // text read so far.
    EXPECT_EQ(ExecProgram("\"/no/closing/quote"), "");
}

TEST_F(IntegrationTest, TheMenuEntryIsThisProgramsOrItIsNotThere) {
    CDesktopIntegration integration = Integration();
    EXPECT_FALSE(integration.IsShortcutPresent());
    ASSERT_TRUE(integration.CreateShortcut());
    const std::string entry = ReadText(integration.ShortcutPath());
    // The leading and trailing newlines in the search text tie it to a whole line, so a longer
    // Exec value would not match.
    EXPECT_NE(entry.find("\nExec=" + integration.ProgramPath() + " %F\n"), std::string::npos);
    // As the installed entry: the archive and every mesh type read, for "Open With".
    EXPECT_NE(entry.find("\nMimeType=application/x-trivault-vnx;model/stl;model/obj;"
                         "application/x-ply;model/3mf;\n"),
              std::string::npos);
    EXPECT_TRUE(integration.IsShortcutPresent());

    // The file still exists under the right name, but its Exec line starts another program, and
    // that alone makes the answer false.
    std::ofstream(integration.ShortcutPath()) << "[Desktop Entry]\nExec=/elsewhere/trivault %F\n";
    EXPECT_FALSE(integration.IsShortcutPresent());
    ASSERT_TRUE(integration.CreateShortcut());  // replaces the other one
    EXPECT_TRUE(integration.IsShortcutPresent());

    EXPECT_TRUE(integration.RemoveShortcut());
    // Removing an entry that is gone answers false, unlike UnregisterServer, which takes having
    // nothing to remove as success.
    EXPECT_FALSE(integration.RemoveShortcut());
    EXPECT_FALSE(integration.IsShortcutPresent());

    fs::remove_all(dir / "data/applications");
    // A file where the folder belongs makes the creation fail even for root, whom permission bits
    // would not stop.
    std::ofstream(dir / "data/applications") << "not a folder";
    EXPECT_FALSE(integration.CreateShortcut());
}

TEST_F(IntegrationTest, TheExtensionCountsAsRegisteredOnlyWhenEveryFactHolds) {
    ASSERT_TRUE(fs::exists(kFakeModule));
    const fs::path module = dir / "bin" / trivault::kExtensionLibrary;
    fs::copy_file(kFakeModule, module);
    // A loadable module with the same content as the right one, so a refusal of it rests on its
    // name or place and not on what it holds.
    fs::copy_file(kFakeModule, dir / "bin/Other.so");
    std::ofstream(dir / "TrivaultExt.so") << "not a library";
    const std::string classKey = std::string("CLSID\\") + trivault::kAppClsid;
    const std::string serverKey =
        std::string("CLSID\\") + trivault::kExtensionClsid + "\\InprocServer32";
    // The file manager's folder: this program's module linked in, as the module links itself.
    const fs::path extensions = dir / "extensions";
    fs::create_directories(extensions);
    folders.fileManagerExtensions = extensions;
    using R = ExtensionRegistration;
    struct Case {
        const char* why;
        std::string key;  // set to `value` after the registration
        std::string value;
        // Holds changes that the key and value fields cannot express. A std::function is needed
        // because these lambdas capture paths and the fixture.
        std::function<void()> change;
        R registration;
    };
    // Returns the removal for later instead of doing it: the table is built before the files
    // exist. The path is captured by value, since the argument is gone by the time the case runs.
    const auto remove = [](fs::path path) { return [path] { fs::remove(path); }; };
    // Each case breaks one fact of a complete registration. A wrong or missing key gives kNone,
    // because then the registration is not this program's; when the keys hold and only a file or
    // the link is missing or wrong, the result is kPartly. Class ids are compared without regard
    // to letter case, so the second case still counts as fully registered.
    const Case cases[] = {
        {"all in place", {}, {}, {}, R::kFully},
        {"class id in other letter case",
         "Trivault.Application\\CLSID",
         "{4c1f6b2e-8a3d-4e57-9b60-2d7e1a9c5f31}",
         {},
         R::kFully},
        {"server of another copy",
         classKey + "\\LocalServer32",
         "/other/folder/trivault",
         {},
         R::kNone},
        {"program of another class",
         "Trivault.Application\\CLSID",
         trivault::kExtensionClsid,
         {},
         R::kNone},
        {".stl of another type", ".stl", "stlfile", {}, R::kNone},
        {".vnx of another type", ".vnx", "", {}, R::kNone},
        {".3mf of another type", ".3mf", "stlfile", {}, R::kNone},
        {"no .ply, as an older module registered",
         {},
         {},
         [&] { RegistryKey(Root::kClassesRoot, ".ply", folders.keyStore).DeleteKeyTree(""); },
         R::kNone},
        {"handler of another class",
         std::string(trivault::kDocumentType) + "\\shellex\\ContextMenuHandlers\\Trivault",
         trivault::kAppClsid,
         {},
         R::kNone},
        {"module of another name", serverKey, (dir / "bin/Other.so").string(), {}, R::kNone},
        {"module that does not load", serverKey, (dir / "TrivaultExt.so").string(), {}, R::kNone},
        {"no file type", {}, {}, remove(dir / "data/mime/packages/trivault.xml"), R::kPartly},
        {"no thumbnailer",
         {},
         {},
         remove(dir / "data/thumbnailers/trivault.thumbnailer"),
         R::kPartly},
        {"not in the file manager's folder",
         {},
         {},
         remove(extensions / trivault::kExtensionLibrary),
         R::kPartly},
        {"another module in the file manager's folder",
         {},
         {},
         [&] {
             // The old link has to go first, since create_symlink fails on a name that exists. The
             // new one leads to a module with the same bytes, so only the link's target can tell
             // the two apart.
             fs::remove(extensions / trivault::kExtensionLibrary);
             fs::create_symlink(dir / "bin/Other.so", extensions / trivault::kExtensionLibrary);
         },
         R::kPartly},
        {"only the files, another copy's maybe",
         {},
         {},
         [&] { fs::remove_all(folders.keyStore); },
         R::kNone},
    };
    CDesktopIntegration integration = Integration();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Puts back whatever the case before changed: this call rewrites the server's keys, and
        // the next one the file types, the handler's keys and both files.
        ASSERT_TRUE(integration.RegisterServer());
        WriteExtensionKeys(module);
        // On the first round there is no link yet; fs::remove just returns false for a missing
        // path, so the step is good for every round.
        fs::remove(extensions / trivault::kExtensionLibrary);
        fs::create_symlink(module, extensions / trivault::kExtensionLibrary);
        // The change comes after the complete registration, which would otherwise overwrite it.
        if (!c.key.empty()) SetDefault(c.key, c.value);
        if (c.change) c.change();
        const ExtensionState state = integration.ExtensionStatus();
        EXPECT_EQ(state.registration, c.registration);
        // The yes-or-no question admits no middle: kPartly answers false just as kNone does.
        EXPECT_EQ(integration.IsExtensionRegistered(), c.registration == R::kFully);
        EXPECT_EQ(state.blockedFolder, "") << "every folder here may be written";
    }
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(IntegrationTest, TheExtensionModuleBesideTheProgramRegistersItself) {
    CDesktopIntegration integration = Integration();
    const std::string module = (dir / "bin" / trivault::kExtensionLibrary).string();
    // No module: said unless silent.
    EXPECT_FALSE(integration.RegisterExtension(true));
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_FALSE(integration.UnregisterExtension());
    // Unregistering takes no silent flag, so the missing module is reported here although the
    // silent registration before it said nothing.
    EXPECT_EQ(prompter.shown, (std::vector<std::string>{"Could not load" + module}));

    prompter.shown.clear();
    fs::copy_file(kFakeModule, module);
    EXPECT_TRUE(integration.RegisterExtension(false));
    EXPECT_TRUE(integration.UnregisterExtension());
    // The log holds both lines, in the order of the calls, which shows that each call reached the
    // module exactly once.
    EXPECT_EQ(ReadText(log), "register\nunregister\n");
    EXPECT_TRUE(prompter.shown.empty());

    // A refusal is said even when silent; a positive "false" answer is a success.
    ::setenv("TRIVAULT_FAKE_EXTENSION_RESULT", "-2147024891", 1);
    // The negative result set above is a failure; further down the value 1 is not zero either and
    // still counts as success, so the sign decides.
    EXPECT_FALSE(integration.RegisterExtension(true));
    EXPECT_FALSE(integration.UnregisterExtension());
    // The stand-in writes nothing: the first thing missing is the handler's keys.
    const std::string folder =
        "\nYou must have permission to write to the folder " + folders.keyStore.string();
    // Both refusals are in the list, in order, but only the one for registering names a folder
    // that must be writable.
    EXPECT_EQ(prompter.shown,
              (std::vector<std::string>{
                  "Can not add Trivault to the file manager's context menu" + folder,
                  "Can not remove Trivault from the file manager's context menu"}));
    ::setenv("TRIVAULT_FAKE_EXTENSION_RESULT", "1", 1);
    EXPECT_TRUE(integration.RegisterExtension(false));
}

// An installed tree: the program in bin/, its data in the installed data folder and the module
// in the file manager's folder under the same prefix.
TEST_F(IntegrationTest, AnInstalledProgramTakesItsInterfaceFileAndModuleFromItsOwnTree) {
    // The space in the prefix makes sure that the path is handled whole on its way to the data and
    // module folders.
    const fs::path bin = dir / "prefix with space/bin";
    // The build gives the data folder relative to bin. Normalizing works on the text alone, so it
    // does not matter that the folders are created only afterwards.
    const fs::path data = (bin / TRIVAULT_DATA_FROM_BINDIR).lexically_normal();
    const fs::path modules = (bin / TRIVAULT_MODULE_FROM_BINDIR).lexically_normal();
    fs::create_directories(data);
    fs::create_directories(modules);
    fs::copy_file(kInterfaceSource, data / trivault::kInterfaceFile);
    fs::copy_file(kFakeModule, modules / trivault::kExtensionLibrary);
    std::ofstream(bin / "trivault") << "program";
    CDesktopIntegration integration = Integration((bin / "trivault").string());
    EXPECT_TRUE(integration.IsInstalled());
    // The fixture's own program, with its files beside it in one folder, does not count as
    // installed.
    EXPECT_FALSE(Integration().IsInstalled());

    ASSERT_TRUE(integration.RegisterServer());
    EXPECT_EQ(ReadText(integration.InstalledInterfacePath()), ReadText(kInterfaceSource));
    EXPECT_TRUE(integration.RegisterExtension(false));
    EXPECT_EQ(ReadText(log), "register\n");
    EXPECT_TRUE(prompter.shown.empty());

    fs::remove(data / trivault::kInterfaceFile);
    // The fixture's bin folder still holds a copy of the interface file, but that belongs to
    // another program and must not serve as a replacement.
    EXPECT_FALSE(integration.RegisterServer()) << "no interface file in the data folder";
    EXPECT_EQ(prompter.shown, (std::vector<std::string>{trivault::kCannotRegisterServer}));
}

// What a package installs for the program at `program`: in the system data folder `share` and
// the file manager's extension folder `extensions`.
void InstallPackageFiles(const fs::path& share, const fs::path& extensions,
                         const std::string& program) {
    fs::create_directories(share / "dbus-1/services");
    fs::create_directories(share / "applications");
    fs::create_directories(share / "mime/packages");
    fs::create_directories(share / "thumbnailers");
    fs::create_directories(extensions);
    std::ofstream(share / "dbus-1/services/com.kestrova.Trivault.service")
        << "[D-BUS Service]\nName=com.kestrova.Trivault\nExec=" << program << " -Automation\n";
    std::ofstream(share / "applications" / trivault::kShortcutFile)
        << "[Desktop Entry]\nType=Application\nName=Trivault\nExec=" << program << " %F\n";
    std::ofstream(share / "mime/packages/trivault.xml") << "<mime-info/>";
    std::ofstream(share / "thumbnailers/trivault.thumbnailer") << "[Thumbnailer Entry]\n";
    // A regular file with plain text in it: the case with everything installed still expects a
    // yes, so that check does not depend on loading the module.
    std::ofstream(extensions / trivault::kExtensionLibrary) << "module";
}

TEST_F(IntegrationTest, WhatTheSystemProvidesCountsOnlyForTheProgramItNames) {
    const std::string program = (dir / "bin/trivault").string();
    struct Case {
        const char* why;
        void (*change)(const fs::path& share, const fs::path& extensions);
        // The two answers are independent: the activation file, the module and the file type
        // decide about the extension, the menu entry's Exec line about the shortcut.
        bool extension;
        bool shortcut;
    };
    const Case cases[] = {
        {"everything installed", [](const fs::path&, const fs::path&) {}, true, true},
        {"activation file of another program",
         [](const fs::path& share, const fs::path&) {
             // Opening the stream empties the existing file, so the Exec line of the other program
             // is the only one left in it.
             std::ofstream(share / "dbus-1/services/com.kestrova.Trivault.service")
                 << "[D-BUS Service]\nExec=/usr/bin/trivault -Automation\n";
         },
         false, true},
        {"a user's link in the file manager's folder",
         [](const fs::path&, const fs::path& extensions) {
             // The link leads to a module that does load, and yet it does not count: only a file
             // put there directly is taken as the package's.
             fs::remove(extensions / trivault::kExtensionLibrary);
             fs::create_symlink(kFakeModule, extensions / trivault::kExtensionLibrary);
         },
         false, true},
        {"no file type",
         [](const fs::path& share, const fs::path&) {
             fs::remove(share / "mime/packages/trivault.xml");
         },
         false, true},
        {"menu entry of another program",
         [](const fs::path& share, const fs::path&) {
             std::ofstream(share / "applications" / trivault::kShortcutFile)
                 << "[Desktop Entry]\nExec=/usr/bin/trivault %F\n";
         },
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path share = dir / "system/share";
        const fs::path extensions = dir / "system/extensions";
        fs::remove_all(dir / "system");
        InstallPackageFiles(share, extensions, program);
        c.change(share, extensions);
        // The first folder does not exist, so the package's files are found only if the search
        // goes on to the second.
        folders.systemData = {dir / "elsewhere", share};
        folders.fileManagerExtensions = extensions;
        CDesktopIntegration integration = Integration();
        EXPECT_EQ(integration.IsExtensionProvidedBySystem(), c.extension);
        EXPECT_EQ(integration.IsShortcutProvidedBySystem(), c.shortcut);
    }

    // The user's own folder listed among the system's is still the user's; and taking back the
    // user's registration leaves every file the package installed.
    const fs::path share = dir / "data";
    fs::remove_all(dir / "system");
    InstallPackageFiles(dir / "system/share", dir / "system/extensions", program);
    // Writes the same set of files into the user's data folder, which serves two checks: first it
    // is listed as a system folder, later it supplies the entries that are taken back.
    InstallPackageFiles(share, dir / "extensions", program);
    folders.systemData = {share};
    folders.fileManagerExtensions = dir / "extensions";
    // The files are the same as in the accepted case; only their place in the user's own data
    // folder makes the answer no.
    EXPECT_FALSE(Integration().IsExtensionProvidedBySystem());
    EXPECT_FALSE(Integration().IsShortcutProvidedBySystem());
    folders.systemData = {dir / "system/share"};
    folders.fileManagerExtensions = dir / "system/extensions";
    CDesktopIntegration integration = Integration();
    ASSERT_TRUE(integration.UnregisterServer());
    // Succeeds because the user's data folder got its own menu entry above; the entry of the same
    // name under system/share must survive.
    ASSERT_TRUE(integration.RemoveShortcut());
    for (const char* file :
         {"dbus-1/services/com.kestrova.Trivault.service",
          "applications/com.kestrova.Trivault.desktop", "mime/packages/trivault.xml"})
        EXPECT_TRUE(fs::exists(dir / "system/share" / file)) << file;
    // With the user's files gone, the system's installation still answers for both on its own.
    EXPECT_TRUE(integration.IsExtensionProvidedBySystem());
    EXPECT_TRUE(integration.IsShortcutProvidedBySystem());
}

}  // namespace
