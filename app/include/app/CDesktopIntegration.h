#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/AutomationHost.h"
#include "platform/DataFolder.h"

class Prompter;

// Where the desktop integration writes: the user's data folder (activation file, interface file,
// menu entry) and the key store; and where it only looks: the system's data folders and the file
// manager's extension folder, which the package fills. All follow the environment by default, so
// a test that points XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_DATA_DIRS at private folders never
// touches the user's own or reads the system's.
struct IntegrationFolders {
    std::filesystem::path dataHome;  // $XDG_DATA_HOME, or ~/.local/share
    std::filesystem::path keyStore;  // RegistryKey::DefaultStoreFolder()
    // $XDG_DATA_DIRS, or /usr/local/share and /usr/share
    std::vector<std::filesystem::path> systemData;
    // $TRIVAULT_NAUTILUS_EXTENSION_DIR, or the folder the file manager loads its extensions
    // from; empty when this build has no file-manager extension
    std::filesystem::path fileManagerExtensions;
    static IntegrationFolders FromEnvironment();
};

// The program's registration with the desktop: the automation server (a session-bus activation
// file whose Exec is this program with -Automation, the interface file, and the class
// registration in the key store's classes root), the file-manager extension (the module of the
// program's own tree registers itself) and the menu entry. Every check compares with the
// running program's own full path, so another copy of the program elsewhere counts as not
// registered. It writes and removes only in the user's folders: what a system installation
// provides is read, never changed.
class CDesktopIntegration {
public:
    // `programPath`: the full path of the running program file; its tree (installed or a build
    // tree) says where the interface file and the extension module are.
    CDesktopIntegration(Prompter& prompter, std::string programPath, IntegrationFolders folders);

    // Writes the activation file, installs the interface file from the program's data folder and
    // writes the class registration. Registering again replaces what an earlier registration
    // wrote. On any failure shows "Can not register application in system" and answers false.
    bool RegisterServer();
    // Removes what RegisterServer wrote (the roots CLSID, Interface and TypeLib stay). On a
    // failure shows "Can not unregister application" and answers false.
    bool UnregisterServer();

    // Everything of the extension is in place for this program (ExtensionStatus is kFully).
    bool IsExtensionRegistered();
    // Fully: the class registration points at this program, ".vnx" and every readable mesh
    // extension (".stl", ".obj", ...) are of the extension's document type, its handler key names
    // its class and its server key a loadable TrivaultExt.so; the file type and the thumbnailer are
    // there (the user's or the system's); and the file manager's folder (when this build has one)
    // holds this program's module. Partly: some of that, and something of the user's own
    // registration is there.
    ExtensionState ExtensionStatus();
    // Loads TrivaultExt.so of the program's tree and calls its DllRegisterServer or
    // DllUnregisterServer. A missing module or entry point is shown unless `silent`; the
    // module's refusal (a negative result) is shown always, with the folder it could not write.
    bool RegisterExtension(bool silent);
    bool UnregisterExtension();

    // The menu entry's Exec program is this program.
    bool IsShortcutPresent();
    // Writes the menu entry (replacing any there); false when it cannot be saved.
    bool CreateShortcut();
    // True when the entry was deleted.
    bool RemoveShortcut();

    // What a system data folder (not the user's) already has for this program: the activation
    // file naming it, with (for the extension) the module in the file manager's own folder as
    // a file of its own (a link there is a user's registration), the file type and the
    // thumbnailer; and the menu entry of the program's desktop name whose Exec is this program.
    bool IsServerProvidedBySystem();
    bool IsExtensionProvidedBySystem();
    bool IsShortcutProvidedBySystem();
    // The program runs from an installed tree.
    bool IsInstalled() const { return m_layout.installed; }

    const std::string& ProgramPath() const { return m_programPath; }
    std::filesystem::path ProgramFolder() const;
    std::filesystem::path ExtensionModulePath() const;
    std::filesystem::path ServiceFilePath() const;
    std::filesystem::path InstalledInterfacePath() const;
    std::filesystem::path ShortcutPath() const;
    const IntegrationFolders& Folders() const { return m_folders; }

private:
    bool WriteServerRegistration();
    bool RemoveServerRegistration();
    bool CallExtension(const char* entryPoint, bool registering, bool silent);
    // The parts of the extension's registration, each where it goes in the user's folders.
    struct Piece {
        std::filesystem::path folder;
        bool present = false;
    };
    std::vector<Piece> ExtensionPieces();
    bool KeysNameThisProgram();
    // The folder of the first piece that registering left out, or unregistering left behind.
    std::filesystem::path FolderLeftUndone(bool registering);
    // Refreshes the desktop's cache of menu entries by file type, when the desktop has the tool.
    void UpdateDesktopDatabase();
    // The first system data folder holding `relative`; empty when none does.
    std::filesystem::path SystemFile(const std::filesystem::path& relative) const;

    Prompter& m_prompter;
    std::string m_programPath;
    IntegrationFolders m_folders;
    ProgramLayout m_layout;
};

// The text of a desktop-entry or activation-file Exec argument for `path`: as it stands when
// it holds only plain characters, else double-quoted with '"', '`', '$' and '\' escaped.
std::string QuoteExecArgument(const std::string& path);
// The program an Exec value starts (its first argument, quotes and escapes undone); empty when
// the value is malformed.
std::string ExecProgram(const std::string& execValue);
