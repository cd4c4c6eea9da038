/*
 * Calls the module's register and unregister entry points and compares what they leave on disk
 * with what the program and the file manager look for. The fixture points the configuration, data
 * and extension folders into one temporary folder through environment variables, which have to be
 * in place before an entry point runs. The checks then read the key store through the program's
 * own RegistryKey and the remaining files directly. One test also lets CDesktopIntegration judge a
 * registration that stopped partway, and another loads copies of the module from other folders to
 * see which command-line program the thumbnailer entry names.
 */
#include <dlfcn.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "app/CDesktopIntegration.h"
#include "app/RegistryKey.h"
#include "platform/ScriptedPrompter.h"

namespace fs = std::filesystem;
using namespace shellext;
using shxtest::ScopedEnv;
using testsupport::TempFolder;

namespace {

// The braced id at the end is also the default value expected under kHandlerKey; that is how a
// handler entry leads to this class key. Change both together.
constexpr char kClassKey[] = "CLSID\\{8C4E2A71-3B5D-4F09-A6E2-71D0C59B3E14}";
constexpr char kHandlerKey[] = "Partscope.Document\\shellex\\ContextMenuHandlers\\Trivault";

using testsupport::ReadText;

// Every folder registration writes to, in a temporary folder of the test's own.
class Registration : public ::testing::Test {
protected:
    // Sets the three variables before the test body starts, so a registration made there lands
    // under m_dir and not in the user's own folders.
    Registration()
        : m_config("XDG_CONFIG_HOME", (m_dir.Path() / "config").string()),
          m_data("XDG_DATA_HOME", (m_dir.Path() / "data").string()),
          m_extensions("TRIVAULT_NAUTILUS_EXTENSION_DIR", ExtensionDir().string()) {}

    fs::path Dir() const { return m_dir.Path(); }
    // Has to be the place the module derives from XDG_CONFIG_HOME. If the two differ, the readers
    // below look into a store the module did not write.
    fs::path Store() const { return m_dir.Path() / "config" / "trivault" / "registry"; }
    fs::path Data() const { return m_dir.Path() / "data"; }
    fs::path ExtensionDir() const { return m_dir.Path() / "extensions"; }

    // The program's own reading of the key store.
    std::string Value(const std::string& key, const std::string& name = "") const {
        // The "<absent>" default keeps a missing value apart from one that exists but is empty.
        RegistryKey k(RegistryKey::Root::kClassesRoot, key, Store());
        return k.GetString(name, "<absent>");
    }
    std::vector<std::string> Subkeys(const std::string& key) const {
        RegistryKey k(RegistryKey::Root::kClassesRoot, key, Store());
        // Stays empty when there is nothing to enumerate, so a key without subkeys compares equal
        // to an empty list.
        std::vector<std::string> names;
        k.EnumSubkeys(names);
        return names;
    }
    bool KeyExists(const std::string& key) const {
        RegistryKey k(RegistryKey::Root::kClassesRoot, key, Store());
        return k.Open(RegistryKey::Root::kClassesRoot, key, false);
    }

    // What registration leaves, file by file (links by their target); the shared-mime-info
    // cache that its tool builds is left out.
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> files;
        for (const fs::path& root :
             {Store(), Data() / "thumbnailers", Data() / "mime" / "packages", ExtensionDir()}) {
            // With an error code in place of an exception, a root that does not exist gives the
            // end iterator and simply adds nothing.
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(root, ec);
                 it != fs::recursive_directory_iterator(); ++it) {
                const std::string name = fs::relative(it->path(), m_dir.Path()).string();
                // Links are tested first because is_regular_file follows them: the link in the
                // extension folder would otherwise be recorded as the whole content of the module
                // instead of its target.
                if (it->is_symlink())
                    files[name] = "-> " + fs::read_symlink(it->path()).string();
                else if (it->is_regular_file())
                    files[name] = ReadText(it->path());
                else
                    files[name] = "<folder>";
            }
        }
        return files;
    }

    // Registers a copy of the module in `modules` and checks that its thumbnailer entry runs
    // `cli`.
    void ExpectThumbnailerFor(const fs::path& modules, const fs::path& cli);

    // The module stays loaded from one test to the next. A test gets fresh folders and variables,
    // but not a freshly loaded module.
    const shxtest::Module& m = shxtest::TheModule();

private:
    // Declared before the three variables because their initialisers call m_dir.Path().
    // Destruction runs the other way round, so the variables get their former values back before
    // the folder object goes.
    TempFolder m_dir{"shellext"};
    ScopedEnv m_config, m_data, m_extensions;
};

}  // namespace

TEST_F(Registration, WritesTheKeysTheProgramChecksAndHooksIntoTheFileManager) {
    ASSERT_EQ(m.registerServer(), kOk);
    // The path with links resolved; the class key and the link in the extension folder are both
    // expected to hold exactly this text.
    const std::string module = fs::canonical(TRIVAULT_EXT_MODULE).string();

    EXPECT_EQ(Value(kClassKey), "Trivault CtxMenuHandler Class");
    EXPECT_EQ(Value(std::string(kClassKey) + "\\InprocServer32"), module);
    EXPECT_EQ(Value(std::string(kClassKey) + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(Value(kHandlerKey), "{8C4E2A71-3B5D-4F09-A6E2-71D0C59B3E14}");
    for (const auto& [extension, type] : std::map<std::string, std::string>{
             {".stl", "model/stl"}, {".vnx", "application/x-trivault-vnx"}}) {
        SCOPED_TRACE(extension);
        EXPECT_EQ(Value(extension), "Partscope.Document");
        EXPECT_EQ(Value(extension, "Content Type"), type);
    }

    // read_symlink gives the text stored in the link, so this compares the target itself and not
    // merely a file it happens to reach.
    EXPECT_EQ(fs::read_symlink(ExtensionDir() / "TrivaultExt.so"), module);
    const std::string types = ReadText(Data() / "mime" / "packages" / "trivault.xml");
    EXPECT_NE(types.find("<mime-type type=\"application/x-trivault-vnx\">"), std::string::npos);
    EXPECT_NE(types.find("<glob pattern=\"*.vnx\"/>"), std::string::npos);
    EXPECT_EQ(types, ReadText(fs::path(TRIVAULT_SOURCE_DIR) / "data" / "trivault.xml"))
        << "the same type as the package installs";
    EXPECT_EQ(types.find("model/stl"), std::string::npos) << "the desktop's own type is kept";
    // The type cache is built by an outside tool. On a machine without it this check is left out,
    // while the checks on the package file above still count.
    if (gchar* tool = g_find_program_in_path("update-mime-database")) {
        g_free(tool);
        EXPECT_NE(ReadText(Data() / "mime" / "globs2").find("application/x-trivault-vnx:*.vnx"),
                  std::string::npos);
    }
    // The build tree's program, by its full path: the build tree is not on PATH.
    const std::string entry = ReadText(Data() / "thumbnailers" / "trivault.thumbnailer");
    // For a module at /build/TrivaultExt.so this is /build/trivault-cli.
    const std::string cli = (fs::path(module).parent_path() / "trivault-cli").string();
    // The newline on either side makes the match cover a whole line. Without them, "TryExec="
    // followed by a longer path that merely starts with cli would pass too.
    EXPECT_NE(entry.find("\nTryExec=" + cli + "\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nExec=" + cli + " thumbnail -s %s %i %o\n"), std::string::npos) << entry;
}

TEST_F(Registration, RegisteringTwiceLeavesOneSetOfKeysAndKeepsOtherPrograms) {
    {
        // Left by an older registration, and by other programs.
        RegistryKey stale(RegistryKey::Root::kClassesRoot, std::string(kClassKey) + "\\Stale",
                          Store());
        // Subkeys the module does not write itself. They can disappear only if registration clears
        // its two keys before filling them again.
        ASSERT_TRUE(stale.SetString("", "old"));
        RegistryKey old(RegistryKey::Root::kClassesRoot, std::string(kHandlerKey) + "\\Old",
                        Store());
        ASSERT_TRUE(old.SetString("", "old"));
        RegistryKey other(RegistryKey::Root::kClassesRoot,
                          "Partscope.Document\\shellex\\ContextMenuHandlers\\OtherTool", Store());
        // A neighbour under the shared ContextMenuHandlers key. It has to survive, so registration
        // may clear its own subkey but not the parent.
        ASSERT_TRUE(other.SetString("", "{00000000-0000-0000-0000-000000000001}"));
        RegistryKey stl(RegistryKey::Root::kClassesRoot, ".stl", Store());
        ASSERT_TRUE(stl.SetString("", "Other.Document"));
        // A number beside the default text value. Registration replaces the text of ".stl" and
        // must leave this one alone.
        ASSERT_TRUE(stl.SetDword("Flags", 7));
    }
    ASSERT_EQ(m.registerServer(), kOk);
    const auto first = Snapshot();
    ASSERT_EQ(m.registerServer(), kOk);
    // Compares names and contents over all the roots, so a second run that appended, duplicated or
    // reordered anything would show here.
    EXPECT_EQ(Snapshot(), first);

    // Exactly one subkey: "Stale" is gone and InprocServer32 has been written anew.
    EXPECT_EQ(Subkeys(kClassKey), std::vector<std::string>{"InprocServer32"});
    EXPECT_EQ(Subkeys(kHandlerKey), std::vector<std::string>{});
    EXPECT_EQ(Subkeys("Partscope.Document\\shellex\\ContextMenuHandlers"),
              (std::vector<std::string>{"OtherTool", "Trivault"}));
    EXPECT_EQ(Value(".stl"), "Partscope.Document");
    RegistryKey stl(RegistryKey::Root::kClassesRoot, ".stl", Store());
    // Reading a number as text gives the default, just as a missing value would. The result code
    // on the next line tells the two apart.
    EXPECT_EQ(stl.GetString("Flags", "<absent>"), "<absent>");
    EXPECT_EQ(stl.Result(), RegistryKey::kResultWrongType) << "the number value is kept";
}

TEST_F(Registration, UnregisteringTakesBackAllButTheFileTypes) {
    ASSERT_EQ(m.registerServer(), kOk);
    ASSERT_EQ(m.unregisterServer(), kOk);

    EXPECT_FALSE(KeyExists(kClassKey));
    EXPECT_FALSE(KeyExists(kHandlerKey));
    // The parent keys are shared with other programs, so only the module's own leaves are removed.
    EXPECT_TRUE(KeyExists("CLSID"));
    EXPECT_TRUE(KeyExists("Partscope.Document\\shellex\\ContextMenuHandlers"));
    EXPECT_EQ(Value(".stl"), "Partscope.Document");
    EXPECT_EQ(Value(".stl", "Content Type"), "model/stl");
    EXPECT_EQ(Value(".vnx"), "Partscope.Document");
    std::error_code ec;
    // symlink_status looks at the link itself. A plain exists would follow it and report a
    // leftover link with a missing target as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(ExtensionDir() / "TrivaultExt.so", ec)));
    EXPECT_FALSE(fs::exists(Data() / "mime" / "packages" / "trivault.xml"));
    EXPECT_FALSE(fs::exists(Data() / "thumbnailers" / "trivault.thumbnailer"));
    EXPECT_EQ(m.unregisterServer(), kOk) << "nothing left to take back is no failure";
}

// The file manager's folder of a system installation, which a user without root may not
// write: here a path under a regular file, which nobody can make, root included. Everything of
// the user's own is registered all the same, the failure is reported, and the program says what
// is missing and which folder kept it out.
TEST_F(Registration, AFileManagerFolderThatCannotBeWrittenLeavesTheUsersOwnStepsDone) {
    const fs::path blocker = Dir() / "not-a-folder";
    std::ofstream(blocker) << "a file";
    const fs::path refused = blocker / "extensions";
    // Overrides the fixture's value for this test only. As a local it is destroyed before the
    // fixture, so the fixture's value returns first and then the one from before the test.
    ScopedEnv extensions("TRIVAULT_NAUTILUS_EXTENSION_DIR", refused.string());
    EXPECT_LT(m.registerServer(), 0) << "a registration that stopped halfway is no success";
    // This and the next two checks pin down that the refused folder does not keep the key store,
    // the file type or the thumbnailer from being written.
    EXPECT_EQ(Value(kHandlerKey), "{8C4E2A71-3B5D-4F09-A6E2-71D0C59B3E14}");
    EXPECT_TRUE(fs::exists(Data() / "mime" / "packages" / "trivault.xml"));
    EXPECT_TRUE(fs::exists(Data() / "thumbnailers" / "trivault.thumbnailer"));
    if (gchar* tool = g_find_program_in_path("update-mime-database")) {
        g_free(tool);
        EXPECT_NE(ReadText(Data() / "mime" / "globs2").find("application/x-trivault-vnx:*.vnx"),
                  std::string::npos);
    }

    // The program's side: this module beside the program, as a build tree has it.
    ScriptedPrompter prompter;
    // Only the folder of this path matters for finding the module: TrivaultExt.so lies beside it.
    const fs::path program = fs::path(TRIVAULT_EXT_MODULE).parent_path() / "trivault";
    CDesktopIntegration integration(prompter, program.string(),
                                    IntegrationFolders{Data(), Store(), {}, refused});
    // The skip comes after the checks on the module alone, so those still run and can fail where
    // the program has not been built.
    if (!fs::exists(program.parent_path() / "com.kestrova.Trivault.xml"))
        GTEST_SKIP() << "no program built beside the module";
    ASSERT_TRUE(integration.RegisterServer());
    EXPECT_FALSE(integration.RegisterExtension(true)) << "the refusal is said even when silent";
    // Compares the full list, so the refusal must be shown once and with the folder's name, and
    // RegisterServer above must have shown nothing.
    EXPECT_EQ(prompter.shown,
              (std::vector<std::string>{"Can not add Trivault to the file manager's context menu\n"
                                        "You must have permission to write to the folder " +
                                        refused.string()}));
    const ExtensionState state = integration.ExtensionStatus();
    EXPECT_EQ(state.registration, ExtensionRegistration::kPartly);
    EXPECT_EQ(state.blockedFolder, refused.string());
    EXPECT_FALSE(integration.IsExtensionRegistered());

    // Once the folder can be written, registering again completes it.
    fs::remove(blocker);
    // The blocker was a regular file, so after its removal the path does not exist at all;
    // registering has to create both folders before it can place the link.
    EXPECT_TRUE(integration.RegisterExtension(true));
    EXPECT_EQ(integration.ExtensionStatus().registration, ExtensionRegistration::kFully);
    EXPECT_EQ(fs::read_symlink(refused / "TrivaultExt.so"), fs::canonical(TRIVAULT_EXT_MODULE));
}

// A copy of the module under a folder with a space and a '%' in its name, with the command-line
// program beside it (as a build tree has it) or in the programs' folder of its installed tree.
TEST_F(Registration, ThumbnailerRunsTheCommandLineProgramOfTheModulesTree) {
    // In the first case both folders are the same. In the second they are separate branches under
    // one prefix, so the module has to find its way from the extension folder to the programs'
    // folder.
    const struct {
        const char* why;
        fs::path moduleFolder;
        fs::path cliFolder;
    } cases[] = {
        {"beside the module", "my tools 100%", "my tools 100%"},
        {"installed tree", fs::path("my tools 100%") / TRIVAULT_INSTALL_EXTENSIONDIR,
         fs::path("my tools 100%") / TRIVAULT_INSTALL_BINDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A new install tree for each case, so the program of the first case cannot be found by
        // the second. The fixture's folders are shared, and the second registration writes over
        // the first.
        TempFolder install{"shellext"};
        const fs::path modules = install.Path() / c.moduleFolder;
        const fs::path cli = install.Path() / c.cliFolder / "trivault-cli";
        fs::create_directories(modules);
        fs::create_directories(cli.parent_path());
        std::ofstream(cli) << "#!/bin/sh\n";
        // The stub needs the execute bit to count as a program, which is what a TryExec entry is
        // checked for.
        fs::permissions(cli, fs::perms::owner_all);
        ExpectThumbnailerFor(modules, cli);
    }
}

// Returns void because the ASSERT macros need it. A fatal failure ends this helper only, and the
// caller's loop goes on to the next case.
void Registration::ExpectThumbnailerFor(const fs::path& modules, const fs::path& cli) {
    fs::copy_file(TRIVAULT_EXT_MODULE, modules / "TrivaultExt.so");
    // The copy is a different file, so the loader maps it separately from the module in TheModule,
    // and it finds its own path and not the build tree's.
    void* copy = ::dlopen((modules / "TrivaultExt.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(copy, nullptr) << ::dlerror();
    auto registerServer = reinterpret_cast<long (*)()>(::dlsym(copy, "DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);
    EXPECT_EQ(registerServer(), kOk);
    ::dlclose(copy);

    // Read through GKeyFile and not as plain text, so the escapes of the key file format are
    // undone before the values are compared.
    GKeyFile* entry = g_key_file_new();
    ASSERT_TRUE(
        g_key_file_load_from_file(entry, (Data() / "thumbnailers" / "trivault.thumbnailer").c_str(),
                                  G_KEY_FILE_NONE, nullptr));
    gchar* tryExec = g_key_file_get_string(entry, "Thumbnailer Entry", "TryExec", nullptr);
    gchar* exec = g_key_file_get_string(entry, "Thumbnailer Entry", "Exec", nullptr);
    ASSERT_TRUE(tryExec && exec);
    // TryExec holds a bare path: neither quotes for the space nor a doubled '%'.
    EXPECT_EQ(std::string(tryExec), cli.string());
    gchar** argv = nullptr;
    // Split by shell rules, the space in "my tools 100%" must not break the program into two
    // arguments, so the entry has to quote it.
    ASSERT_TRUE(g_shell_parse_argv(exec, nullptr, &argv, nullptr)) << exec;
    std::vector<std::string> args(argv, argv + g_strv_length(argv));
    // Before the file manager expands the field codes, where "%%" stands for '%'.
    std::string program = cli.string();
    // Turns ".../my tools 100%/trivault-cli" into ".../my tools 100%%/trivault-cli". A single '%'
    // would be taken for the start of a field code.
    program.replace(program.find('%'), 1, "%%");
    EXPECT_EQ(args, (std::vector<std::string>{program, "thumbnail", "-s", "%s", "%i", "%o"}));
    g_strfreev(argv);
    g_free(exec);
    g_free(tryExec);
    g_key_file_free(entry);
    // The class key must follow the copy that registered last, not the module the fixture uses.
    EXPECT_EQ(Value(std::string(kClassKey) + "\\InprocServer32"),
              fs::canonical(modules / "TrivaultExt.so").string());
}
