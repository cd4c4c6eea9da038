// The program's registration with the desktop: activation file, interface file and class
// registration for the automation server, the extension module's own registration, and the
// menu entry.

#include "app/CDesktopIntegration.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>

#include "app/AppIdentity.h"
#include "app/AppTexts.h"
#include "app/RegistryKey.h"
#include "app_text.h"
#include "archive/CDocVnx.h"
#include "mesh/MMeshFormat.h"
#include "platform/Prompter.h"

namespace fs = std::filesystem;

namespace {

constexpr char kInterfaceVersion[] = "1.0";
constexpr char kArchiveMimeType[] = "application/x-trivault-vnx";
// What the extension module writes beside its keys, below a data folder.
const fs::path kMimePackage = "mime/packages/trivault.xml";
const fs::path kThumbnailerEntry = "thumbnailers/trivault.thumbnailer";

using app::detail::EqualNoCase;

bool IsPlainPathCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("/._+-,@=:~").find(c) != std::string_view::npos;
}

// Written beside the target and renamed over it, so a reader (the bus, the desktop) never sees
// half a file; readable by all, as the desktop's own files are.
bool WriteFileAtomically(const fs::path& target, const std::string& bytes) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    fs::path temp = target;
    temp += ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    const bool written = done == bytes.size() && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

std::optional<std::string> ReadWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

// Removing what is not there succeeds: unregistering twice is not an error.
bool RemoveFile(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    return !ec;
}

bool SetDefault(const IntegrationFolders& folders, const std::string& keyPath,
                std::string_view value) {
    RegistryKey key(RegistryKey::Root::kClassesRoot, keyPath, folders.keyStore);
    return key.SetString("", value);
}

std::string GetDefault(const IntegrationFolders& folders, const std::string& keyPath) {
    RegistryKey key(RegistryKey::Root::kClassesRoot, keyPath, folders.keyStore);
    return key.GetString("", "");
}

// Deletes a key with its subkeys; one that is not there counts as deleted.
bool DeleteTree(const IntegrationFolders& folders, const std::string& keyPath) {
    RegistryKey key(RegistryKey::Root::kClassesRoot, keyPath, folders.keyStore);
    if (key.DeleteKeyTree("")) return true;
    return key.Result() == RegistryKey::kErrorFileNotFound;
}

// The archive type and every mesh type the program reads, as the installed entry names them,
// so that "Open With" offers this program for each.
std::string DesktopMimeTypes() {
    std::string types = std::string(kArchiveMimeType) + ";";
    for (const MMeshFormat& format : MeshFormats()) types += std::string(format.mimeType) + ";";
    return types;
}

// The extensions (with dot) the module registers as this program's document type: every
// readable mesh format's, and the archive's.
std::vector<std::string> DocumentExtensions() {
    std::vector<std::string> extensions;
    for (const MMeshFormat& format : MeshFormats())
        for (const char* extension : format.extensions)
            extensions.push_back(std::string(".") + extension);
    extensions.emplace_back(".vnx");
    return extensions;
}

const std::string kProgIdKey = trivault::kProgId;
const std::string kClassKey = std::string("CLSID\\") + trivault::kAppClsid;
const std::string kInterfaceKey = std::string("Interface\\") + trivault::kAppIid;
const std::string kTypeLibKey = std::string("TypeLib\\") + trivault::kTypeLibId;

// The desktop-entry value escapes (\s \n \t \r \\); other escapes are kept as they stand.
std::string UnescapeEntryValue(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        switch (next) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                out += '\\';
                out += next;
                break;
        }
    }
    return out;
}

std::string EscapeEntryValue(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// The Exec value of the group `group` ("[Desktop Entry]"); empty when there is none.
std::string GroupExec(const std::string& text, std::string_view group) {
    std::istringstream in(text);
    std::string line;
    bool inEntry = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            inEntry = line == group;
            continue;
        }
        if (!inEntry || line.rfind("Exec", 0) != 0) continue;
        size_t at = 4;
        while (at < line.size() && line[at] == ' ') ++at;
        if (at == line.size() || line[at] != '=') continue;
        ++at;
        while (at < line.size() && line[at] == ' ') ++at;
        return UnescapeEntryValue(std::string_view(line).substr(at));
    }
    return {};
}

// The same file by its path as written or by what it resolves to.
bool IsSameProgram(const std::string& candidate, const std::string& program) {
    if (candidate.empty()) return false;
    if (candidate == program) return true;
    std::error_code ec;
    return fs::equivalent(candidate, program, ec);
}

// The program a menu entry starts; empty when the file cannot be read.
std::string MenuEntryProgram(const fs::path& entry) {
    const std::optional<std::string> text = ReadWholeFile(entry);
    if (!text) return {};
    std::string program = ExecProgram(GroupExec(*text, "[Desktop Entry]"));
    // "%%" is the entry's way of writing one '%'.
    for (size_t at = program.find("%%"); at != std::string::npos; at = program.find("%%", at + 1))
        program.erase(at, 1);
    return program;
}

// The program an activation file starts; empty when the file cannot be read.
std::string ServiceProgram(const fs::path& service) {
    const std::optional<std::string> text = ReadWholeFile(service);
    return text ? ExecProgram(GroupExec(*text, "[D-BUS Service]")) : std::string();
}

bool IsSymlink(const fs::path& path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
}

// Whether this user may make files in `folder`: its nearest existing ancestor (itself when it
// exists) is a folder this user may write into. A path under a file can never be made.
bool CanWriteFolder(const fs::path& folder) {
    std::error_code ec;
    fs::path at = folder;
    while (!at.empty() && !fs::exists(fs::symlink_status(at, ec))) {
        if (at == at.parent_path()) return false;
        at = at.parent_path();
    }
    return fs::is_directory(at, ec) && ::access(at.c_str(), W_OK | X_OK) == 0;
}

bool IsRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

// The absolute entries of a search path such as $XDG_DATA_DIRS, in order.
std::vector<fs::path> SearchPath(const char* value, const char* fallback) {
    std::string_view rest = value && *value ? value : fallback;
    std::vector<fs::path> folders;
    while (!rest.empty()) {
        const size_t end = rest.find(':');
        const std::string_view entry = rest.substr(0, end);
        if (!entry.empty() && entry[0] == '/') folders.emplace_back(entry);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return folders;
}

}  // namespace

IntegrationFolders IntegrationFolders::FromEnvironment() {
    IntegrationFolders folders;
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') {
        folders.dataHome = data;
    } else {
        const char* home = std::getenv("HOME");
        folders.dataHome = fs::path(home && home[0] ? home : ".") / ".local" / "share";
    }
    folders.keyStore = RegistryKey::DefaultStoreFolder();
    folders.systemData = SearchPath(std::getenv("XDG_DATA_DIRS"), "/usr/local/share/:/usr/share/");
    const char* extensions = std::getenv("TRIVAULT_NAUTILUS_EXTENSION_DIR");
    folders.fileManagerExtensions =
        extensions && extensions[0] == '/' ? extensions : TRIVAULT_SYSTEM_EXTENSION_DIR;
    return folders;
}

std::string QuoteExecArgument(const std::string& path) {
    bool plain = !path.empty();
    for (char c : path) plain = plain && IsPlainPathCharacter(c);
    if (plain) return path;
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string ExecProgram(const std::string& execValue) {
    std::string_view v = execValue;
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    std::string program;
    if (!v.empty() && v.front() == '"') {
        for (size_t i = 1; i < v.size(); ++i) {
            if (v[i] == '"') return program;
            if (v[i] == '\\' && i + 1 < v.size()) ++i;
            program += v[i];
        }
        return {};  // no closing quote
    }
    const size_t end = v.find(' ');
    program = std::string(v.substr(0, end));
    return program;
}

CDesktopIntegration::CDesktopIntegration(Prompter& prompter, std::string programPath,
                                         IntegrationFolders folders)
    : m_prompter(prompter),
      m_programPath(std::move(programPath)),
      m_folders(std::move(folders)),
      m_layout(LayoutAround(fs::path(m_programPath).parent_path())) {}

fs::path CDesktopIntegration::ProgramFolder() const {
    return fs::path(m_programPath).parent_path();
}

fs::path CDesktopIntegration::ExtensionModulePath() const {
    return m_layout.moduleFolder / trivault::kExtensionLibrary;
}

fs::path CDesktopIntegration::ServiceFilePath() const {
    return m_folders.dataHome / "dbus-1" / "services" /
           (std::string(trivault::kBusName) + ".service");
}

fs::path CDesktopIntegration::InstalledInterfacePath() const {
    return m_folders.dataHome / "dbus-1" / "interfaces" / trivault::kInterfaceFile;
}

fs::path CDesktopIntegration::ShortcutPath() const {
    return m_folders.dataHome / "applications" / trivault::kShortcutFile;
}

bool CDesktopIntegration::RegisterServer() {
    if (!WriteServerRegistration()) {
        m_prompter.Inform(trivault::kCannotRegisterServer);
        return false;
    }
    return true;
}

bool CDesktopIntegration::WriteServerRegistration() {
    // A line end in the path would let the path write further lines of the file.
    if (m_programPath.empty() || m_programPath.find_first_of("\r\n") != std::string::npos)
        return false;
    const std::string service = std::string("[D-BUS Service]\nName=") + trivault::kBusName +
                                "\nExec=" + QuoteExecArgument(m_programPath) + " -Automation\n";
    if (!WriteFileAtomically(ServiceFilePath(), service)) return false;
    const std::optional<std::string> description =
        ReadWholeFile(m_layout.dataFolder / trivault::kInterfaceFile);
    if (!description || !WriteFileAtomically(InstalledInterfacePath(), *description)) return false;

    // An earlier registration's keys go first, so registering again leaves one set.
    for (const std::string& key : {kProgIdKey, kClassKey, kInterfaceKey, kTypeLibKey})
        if (!DeleteTree(m_folders, key)) return false;
    const IntegrationFolders& f = m_folders;
    const std::string typeLibVersion = kTypeLibKey + "\\" + kInterfaceVersion;
    RegistryKey interfaceTypeLib(RegistryKey::Root::kClassesRoot, kInterfaceKey + "\\TypeLib",
                                 f.keyStore);
    return SetDefault(f, kProgIdKey, trivault::kAppDescription) &&
           SetDefault(f, kProgIdKey + "\\CLSID", trivault::kAppClsid) &&
           SetDefault(f, kClassKey, trivault::kAppDescription) &&
           SetDefault(f, kClassKey + "\\ProgID", trivault::kProgId) &&
           SetDefault(f, kClassKey + "\\LocalServer32", m_programPath) &&
           SetDefault(f, kInterfaceKey, trivault::kInterfaceName) &&
           interfaceTypeLib.SetString("", trivault::kTypeLibId) &&
           interfaceTypeLib.SetString("Version", kInterfaceVersion) &&
           SetDefault(f, typeLibVersion, trivault::kTypeLibName) &&
           SetDefault(f, typeLibVersion + "\\FLAGS", "0") &&
           SetDefault(f, typeLibVersion + "\\0\\dbus", InstalledInterfacePath().string());
}

bool CDesktopIntegration::UnregisterServer() {
    if (!RemoveServerRegistration()) {
        m_prompter.Inform(trivault::kCannotUnregisterServer);
        return false;
    }
    return true;
}

bool CDesktopIntegration::RemoveServerRegistration() {
    bool ok = RemoveFile(ServiceFilePath()) && RemoveFile(InstalledInterfacePath());
    for (const std::string& key : {kProgIdKey, kClassKey, kInterfaceKey, kTypeLibKey})
        ok = DeleteTree(m_folders, key) && ok;
    return ok;
}

bool CDesktopIntegration::KeysNameThisProgram() {
    const IntegrationFolders& f = m_folders;
    const std::string server = GetDefault(f, kClassKey + "\\LocalServer32");
    if (!IsSameProgram(server, m_programPath)) return false;
    if (!EqualNoCase(GetDefault(f, kProgIdKey + "\\CLSID"), trivault::kAppClsid)) return false;
    for (const std::string& type : DocumentExtensions())
        if (!EqualNoCase(GetDefault(f, type), trivault::kDocumentType)) return false;
    const std::string handlerKey =
        std::string(trivault::kDocumentType) + "\\shellex\\ContextMenuHandlers\\Trivault";
    if (!EqualNoCase(GetDefault(f, handlerKey), trivault::kExtensionClsid)) return false;
    const std::string module =
        GetDefault(f, std::string("CLSID\\") + trivault::kExtensionClsid + "\\InprocServer32");
    if (fs::path(module).filename() != trivault::kExtensionLibrary) return false;
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    ::dlclose(handle);
    return true;
}

std::vector<CDesktopIntegration::Piece> CDesktopIntegration::ExtensionPieces() {
    std::error_code ec;
    const auto shipped = [&](const fs::path& relative) {
        return fs::exists(m_folders.dataHome / relative, ec) || !SystemFile(relative).empty();
    };
    std::vector<Piece> pieces = {
        {m_folders.keyStore, KeysNameThisProgram()},
        {m_folders.dataHome / kMimePackage.parent_path(), shipped(kMimePackage)},
        {m_folders.dataHome / kThumbnailerEntry.parent_path(), shipped(kThumbnailerEntry)},
    };
    // The module the file manager loads is this program's, by a link or as the installed file.
    if (!m_folders.fileManagerExtensions.empty())
        pieces.push_back(
            {m_folders.fileManagerExtensions,
             fs::equivalent(m_folders.fileManagerExtensions / trivault::kExtensionLibrary,
                            ExtensionModulePath(), ec)});
    return pieces;
}

ExtensionState CDesktopIntegration::ExtensionStatus() {
    const std::vector<Piece> pieces = ExtensionPieces();
    ExtensionState state;
    const bool all =
        std::all_of(pieces.begin(), pieces.end(), [](const Piece& p) { return p.present; });
    // A registration of this program's own is there once its keys are (they are written
    // first); the file type and thumbnailer files alone may be another copy's, or the system's.
    state.registration = all                 ? ExtensionRegistration::kFully
                         : pieces[0].present ? ExtensionRegistration::kPartly
                                             : ExtensionRegistration::kNone;
    for (const Piece& piece : pieces) {
        if (piece.present || CanWriteFolder(piece.folder)) continue;
        state.blockedFolder = piece.folder.string();
        break;
    }
    return state;
}

bool CDesktopIntegration::IsExtensionRegistered() {
    return ExtensionStatus().registration == ExtensionRegistration::kFully;
}

fs::path CDesktopIntegration::FolderLeftUndone(bool registering) {
    for (const Piece& piece : ExtensionPieces()) {
        // Unregistering takes away only what is the user's: the link, not an installed module.
        const bool undone =
            registering ? !piece.present
            : piece.folder == m_folders.fileManagerExtensions
                ? piece.present && IsSymlink(piece.folder / trivault::kExtensionLibrary)
                : piece.present;
        if (undone) return piece.folder;
    }
    return {};
}

bool CDesktopIntegration::RegisterExtension(bool silent) {
    return CallExtension("DllRegisterServer", true, silent);
}

bool CDesktopIntegration::UnregisterExtension() {
    return CallExtension("DllUnregisterServer", false, false);
}

bool CDesktopIntegration::CallExtension(const char* entryPoint, bool registering, bool silent) {
    // Only the module of this program's own tree: never one found through the library search
    // path.
    const std::string path = ExtensionModulePath().string();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (!silent) m_prompter.Inform(trivault::kCouldNotLoad + path);
        return false;
    }
    using EntryPoint = long (*)();
    auto entry = reinterpret_cast<EntryPoint>(::dlsym(handle, entryPoint));
    if (!entry) {
        if (!silent) m_prompter.Inform(docvnx::Format(trivault::kFunctionNotFound, entryPoint));
        ::dlclose(handle);
        return false;
    }
    // The module answers with a 32-bit result code, negative for a failure.
    const bool ok = static_cast<int32_t>(entry()) >= 0;
    ::dlclose(handle);
    if (!ok) {
        std::string text = registering ? trivault::kCannotAddToContextMenu
                                       : trivault::kCannotRemoveFromContextMenu;
        // What the module did is done; the folder it could not write is what was in the way.
        if (const fs::path folder = FolderLeftUndone(registering); !folder.empty()) {
            text += '\n';
            text += docvnx::Format(trivault::kFolderNotWritable, folder.string());
        }
        m_prompter.Show({MessageIcon::kWarning, text, {}});
    }
    return ok;
}

bool CDesktopIntegration::IsShortcutPresent() {
    return IsSameProgram(MenuEntryProgram(ShortcutPath()), m_programPath);
}

void CDesktopIntegration::UpdateDesktopDatabase() {
    const fs::path folder = ShortcutPath().parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return;
    // Quiet, and waited for: the entry is in place before the tool looks, and the cache it
    // writes is no part of the result (the desktop rebuilds it itself at its next update).
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string path = folder.string();
    char tool[] = "update-desktop-database";
    char* argv[] = {tool, const_cast<char*>(path.c_str()), nullptr};
    pid_t child = -1;
    if (posix_spawnp(&child, tool, &actions, nullptr, argv, environ) == 0) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

bool CDesktopIntegration::CreateShortcut() {
    if (m_programPath.empty() || m_programPath.find_first_of("\r\n") != std::string::npos)
        return false;
    // The entry's value escaping over the Exec quoting, and '%' kept from the field codes.
    std::string entryExec;
    for (char c : QuoteExecArgument(m_programPath)) {
        if (c == '%') entryExec += '%';
        entryExec += c;
    }
    const std::string entry = std::string("[Desktop Entry]\nType=Application\nName=") +
                              trivault::kAppTitle + "\nExec=" + EscapeEntryValue(entryExec) +
                              " %F\nPath=" + EscapeEntryValue(ProgramFolder().string()) +
                              "\nMimeType=" + DesktopMimeTypes() + "\nTerminal=false\n";
    if (!WriteFileAtomically(ShortcutPath(), entry)) return false;
    UpdateDesktopDatabase();
    return true;
}

bool CDesktopIntegration::RemoveShortcut() {
    std::error_code ec;
    if (!fs::remove(ShortcutPath(), ec)) return false;
    UpdateDesktopDatabase();
    return true;
}

fs::path CDesktopIntegration::SystemFile(const fs::path& relative) const {
    std::error_code ec;
    for (const fs::path& folder : m_folders.systemData) {
        // The user's own folder may be listed too; what is there is no installation's.
        if (folder.lexically_normal() == m_folders.dataHome.lexically_normal() ||
            fs::equivalent(folder, m_folders.dataHome, ec))
            continue;
        if (fs::exists(folder / relative, ec)) return folder / relative;
    }
    return {};
}

bool CDesktopIntegration::IsServerProvidedBySystem() {
    const fs::path service =
        SystemFile(fs::path("dbus-1/services") / (std::string(trivault::kBusName) + ".service"));
    return !service.empty() && IsSameProgram(ServiceProgram(service), m_programPath);
}

bool CDesktopIntegration::IsExtensionProvidedBySystem() {
    if (m_folders.fileManagerExtensions.empty() || !IsServerProvidedBySystem()) return false;
    if (!IsRegularFile(m_folders.fileManagerExtensions / trivault::kExtensionLibrary)) return false;
    return !SystemFile(kMimePackage).empty() && !SystemFile(kThumbnailerEntry).empty();
}

bool CDesktopIntegration::IsShortcutProvidedBySystem() {
    const fs::path entry = SystemFile(fs::path("applications") / trivault::kShortcutFile);
    return !entry.empty() && IsSameProgram(MenuEntryProgram(entry), m_programPath);
}
