#pragma once

#include <filesystem>
#include <string>

class Prompter;

namespace trivault {
// The automation server's fixed identities, the same in every build: the key store's class
// registration names them, and the configuration dialog checks them.
inline constexpr char kAppClsid[] = "{4C1F6B2E-8A3D-4E57-9B60-2D7E1A9C5F31}";
inline constexpr char kAppIid[] = "{9E2A7C14-3B6F-4D08-A5E1-7F4C2B8D6A93}";
inline constexpr char kTypeLibId[] = "{B3D58E20-6C1A-4F9B-8E37-51A2C4D0F7E6}";
inline constexpr char kProgId[] = "Trivault.Application";
inline constexpr char kAppDescription[] = "Trivault Application";
inline constexpr char kInterfaceName[] = "IApplication";
inline constexpr char kTypeLibName[] = "Trivault";
// The file-manager extension's handler class (the extension module registers it) and the file
// type it attaches to.
inline constexpr char kExtensionClsid[] = "{8C4E2A71-3B5D-4F09-A6E2-71D0C59B3E14}";
inline constexpr char kDocumentType[] = "Partscope.Document";
inline constexpr char kExtensionLibrary[] = "TrivaultExt.so";

// The bus side: the well-known name, its activation file and the installed interface file.
inline constexpr char kBusName[] = "com.kestrova.Trivault";
inline constexpr char kInterfaceFile[] = "com.kestrova.Trivault.xml";
inline constexpr char kShortcutFile[] = "trivault.desktop";

inline constexpr char kCannotRegisterServer[] = "Can not register application in system";
inline constexpr char kCannotUnregisterServer[] = "Can not unregister application";
inline constexpr char kCouldNotLoad[] = "Could not load";
inline constexpr char kFunctionNotFound[] = "Function %s not found";
inline constexpr char kExtensionRefused[] =
    "Can not %s Explorer Context Menu\nYou must have Administrator privileges on this computer";
inline constexpr char kCannotCreateShortcut[] = "Can not create shortcut";
inline constexpr char kCannotRemoveShortcut[] = "Can not remove shortcut";
}  // namespace trivault

// Where the desktop integration writes: the user's data folder (activation file, interface file,
// menu entry) and the key store. Both follow the environment by default, so a test that points
// XDG_DATA_HOME and XDG_CONFIG_HOME at private folders never touches the user's own.
struct IntegrationFolders {
    std::filesystem::path dataHome;  // $XDG_DATA_HOME, or ~/.local/share
    std::filesystem::path keyStore;  // RegistryKey::DefaultStoreFolder()
    static IntegrationFolders FromEnvironment();
};

// The program's registration with the desktop: the automation server (a session-bus activation
// file whose Exec is this program with -Automation, the interface file, and the class
// registration in the key store's classes root), the file-manager extension (the module next to
// the program registers itself) and the menu entry. Every check compares with the running
// program's own full path, so another copy of the program elsewhere counts as not registered.
class CDesktopIntegration {
public:
    // `programPath`: the full path of the running program file.
    CDesktopIntegration(Prompter& prompter, std::string programPath, IntegrationFolders folders);

    // Writes the activation file, installs the interface file from the program's folder and
    // writes the class registration. Registering again replaces what an earlier registration
    // wrote. On any failure shows "Can not register application in system" and answers false.
    bool RegisterServer();
    // Removes what RegisterServer wrote (the roots CLSID, Interface and TypeLib stay). On a
    // failure shows "Can not unregister application" and answers false.
    bool UnregisterServer();

    // The class registration points at this program, ".stl" and ".vnx" are of the extension's
    // document type, its handler key names its class, and its server key names a loadable
    // TrivaultExt.so.
    bool IsExtensionRegistered();
    // Loads TrivaultExt.so from the program's folder and calls its DllRegisterServer or
    // DllUnregisterServer. A missing module or entry point is shown unless `silent`; the
    // module's refusal (a negative result) is shown always.
    bool RegisterExtension(bool silent);
    bool UnregisterExtension();

    // The menu entry's Exec program is this program.
    bool IsShortcutPresent();
    // Writes the menu entry (replacing any there); false when it cannot be saved.
    bool CreateShortcut();
    // True when the entry was deleted.
    bool RemoveShortcut();

    const std::string& ProgramPath() const { return m_programPath; }
    std::filesystem::path ProgramFolder() const;
    std::filesystem::path ServiceFilePath() const;
    std::filesystem::path InstalledInterfacePath() const;
    std::filesystem::path ShortcutPath() const;
    const IntegrationFolders& Folders() const { return m_folders; }

private:
    bool WriteServerRegistration();
    bool RemoveServerRegistration();
    bool CallExtension(const char* entryPoint, const char* verb, bool silent);

    Prompter& m_prompter;
    std::string m_programPath;
    IntegrationFolders m_folders;
};

// The text of a desktop-entry or activation-file Exec argument for `path`: as it stands when
// it holds only plain characters, else double-quoted with '"', '`', '$' and '\' escaped.
std::string QuoteExecArgument(const std::string& path);
// The program an Exec value starts (its first argument, quotes and escapes undone); empty when
// the value is malformed.
std::string ExecProgram(const std::string& execValue);
