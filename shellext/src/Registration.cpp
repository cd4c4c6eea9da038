#include "Registration.h"

#include <dlfcn.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <system_error>

#include "Files.h"
#include "KeyStore.h"
#include "ThumbnailerTemplate.h"

namespace shellext {
namespace fs = std::filesystem;
namespace {

constexpr char kClassDescription[] = "Trivault CtxMenuHandler Class";
constexpr char kFileType[] = "Partscope.Document";
constexpr char kHandlerKey[] = "Partscope.Document\\shellex\\ContextMenuHandlers\\Trivault";
constexpr char kVnxType[] = "application/x-trivault-vnx";
// Mesh files keep the desktop's own types: a file type is shared by every program on the
// desktop, so it is associated with, never redefined (PLY, which the desktop does not name,
// is defined beside the archive type).
constexpr char kStlType[] = "model/stl";
constexpr char kObjType[] = "model/obj";
constexpr char kPlyType[] = "application/x-ply";
constexpr char k3mfType[] = "model/3mf";
constexpr char kModuleFileName[] = "TrivaultExt.so";
constexpr char kCliName[] = "trivault-cli";

fs::path MimePackage(const RegistrationPlaces& p) {
    return p.dataHome / "mime" / "packages" / "trivault.xml";
}
fs::path Thumbnailer(const RegistrationPlaces& p) {
    return p.dataHome / "thumbnailers" / "trivault.thumbnailer";
}

fs::path ModulePath() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&ModulePath), &info) || !info.dli_fname) return {};
    std::error_code ec;
    fs::path path = fs::canonical(info.dli_fname, ec);
    return ec ? fs::path() : path;
}

fs::path ProgramDir() {
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : program.parent_path();
}

Result CreateFolder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    return ec ? ResultFromErrno(ec.value()) : kOk;
}

Result RemoveFile(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
    return ec ? ResultFromErrno(ec.value()) : kOk;
}

// Runs a cache tool of the desktop on `folder` when the desktop has it; without it the desktop
// rebuilds the cache at its next update. Its failure is said and is no failure of ours: the
// files it reads are in place.
void RunCacheTool(const char* name, const fs::path& folder) {
    gchar* tool = g_find_program_in_path(name);
    if (!tool) return;
    const std::string path = folder.string();
    gchar* argv[] = {tool, const_cast<gchar*>(path.c_str()), nullptr};
    gint status = 0;
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, argv, nullptr,
                      GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                      nullptr, nullptr, nullptr, &status, &error) ||
        !g_spawn_check_wait_status(status, nullptr)) {
        std::fprintf(stderr, "TrivaultExt: %s %s failed\n", name, path.c_str());
    }
    g_clear_error(&error);
    g_free(tool);
}

// The shared-mime-info cache, rebuilt from the packages.
void UpdateMimeDatabase(const fs::path& mimeFolder) {
    RunCacheTool("update-mime-database", mimeFolder);
}

// The menu entries' cache of which program opens which file type: the user's entry for this
// program names the archive type, which this registration has just made known.
void UpdateDesktopDatabase(const RegistrationPlaces& p) {
    std::error_code ec;
    const fs::path applications = p.dataHome / "applications";
    if (fs::is_directory(applications, ec)) RunCacheTool("update-desktop-database", applications);
}

// The desktop-entry form of one Exec argument: quoted when it holds a reserved character, '%'
// doubled, and the key file's own escaping of '\' on top.
std::string ExecArgument(const std::string& arg) {
    const bool quote = arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
    std::string out = quote ? "\"" : "";
    for (char c : arg) {
        if (c == '%')
            out += "%%";
        else if (quote && (c == '"' || c == '`' || c == '$'))
            out += std::string("\\\\") + c;  // a backslash in the key file is written twice
        else if (c == '\\')
            out += "\\\\\\\\";
        else
            out += c;
    }
    return quote ? out + "\"" : out;
}

// Beside the module or its program (the build tree), or in the programs' folder of the tree the
// module is installed in.
fs::path FindCli(const RegistrationPlaces& p) {
    const fs::path installedBin =
        p.modulePath.empty()
            ? fs::path()
            : (p.modulePath.parent_path() / TRIVAULT_BINDIR_FROM_MODULE).lexically_normal();
    for (const fs::path& dir : {p.modulePath.parent_path(), p.programDir, installedBin}) {
        if (dir.empty()) continue;
        const fs::path cli = dir / kCliName;
        if (::access(cli.c_str(), X_OK) == 0) return cli;
    }
    return {};
}

// The class id as the registry spells it: "{8C4E2A71-3B5D-4F09-A6E2-71D0C59B3E14}".
std::string GuidText(const Guid& id) {
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  unsigned(id.data1), unsigned(id.data2), unsigned(id.data3), id.data4[0],
                  id.data4[1], id.data4[2], id.data4[3], id.data4[4], id.data4[5], id.data4[6],
                  id.data4[7]);
    return text;
}

// The thumbnailer entry as shipped, its program given as `cli` (a full path) when not empty.
std::string ThumbnailerEntry(const std::string& cli) {
    // A path the entry cannot carry leaves the shipped form, which finds the program on PATH.
    if (cli.empty() || cli.find_first_of("\n\r") != std::string::npos) return kThumbnailerTemplate;
    std::istringstream in(kThumbnailerTemplate);
    std::string out, line;
    const std::string exec = std::string("Exec=") + kCliName;
    while (std::getline(in, line)) {
        if (line == std::string("TryExec=") + kCliName)
            line = "TryExec=" + cli;
        else if (line.rfind(exec, 0) == 0 &&
                 (line.size() == exec.size() || line[exec.size()] == ' '))
            line = "Exec=" + ExecArgument(cli) + line.substr(exec.size());
        out += line + "\n";
    }
    return out;
}

Result RegisterKeys(const RegistrationPlaces& p) {
    KeyStore store(p.keyStoreClassesRoot);
    const std::string clsid = GuidText(kClsidCtxMenuHandler);
    const std::string classKey = "CLSID\\" + clsid;
    // Replaced keys go first so a second registration leaves one set, whatever the first left.
    if (Result r = store.CreateKey("CLSID"); r != kOk) return r;
    if (Result r = store.DeleteTree(classKey); r != kOk) return r;
    if (Result r = store.SetString(classKey, "", kClassDescription); r != kOk) return r;
    const std::string server = classKey + "\\InprocServer32";
    if (Result r = store.SetString(server, "", p.modulePath.string()); r != kOk) return r;
    if (Result r = store.SetString(server, "ThreadingModel", "Apartment"); r != kOk) return r;
    const struct {
        const char* extension;
        const char* desktopType;
    } kTypes[] = {{".stl", kStlType},
                  {".obj", kObjType},
                  {".ply", kPlyType},
                  {".3mf", k3mfType},
                  {".vnx", kVnxType}};
    for (const auto& t : kTypes) {
        if (Result r = store.SetString(t.extension, "", kFileType); r != kOk) return r;
        // Which desktop file type the extension stands for, the registry's own way.
        if (Result r = store.SetString(t.extension, "Content Type", t.desktopType); r != kOk)
            return r;
    }
    if (Result r = store.CreateKey("Partscope.Document\\shellex\\ContextMenuHandlers"); r != kOk)
        return r;
    if (Result r = store.DeleteTree(kHandlerKey); r != kOk) return r;
    return store.SetString(kHandlerKey, "", clsid);
}

// The file manager loads every module in its extension folder; a link keeps this module the
// one copy, so a rebuilt or moved program registers again and the folder follows.
Result LinkIntoFileManager(const RegistrationPlaces& p) {
    if (p.extensionDir.empty()) return kOk;
    if (Result r = CreateFolder(p.extensionDir); r != kOk) return r;
    const fs::path link = p.extensionDir / kModuleFileName;
    std::error_code ec;
    if (fs::equivalent(link, p.modulePath, ec) && !fs::is_symlink(link, ec))
        return kOk;  // installed there itself
    fs::path temp = p.extensionDir / (std::string(".") + kModuleFileName);
    temp += ".tmp" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    if (::symlink(p.modulePath.c_str(), temp.c_str()) != 0) return ResultFromErrno(errno);
    if (::rename(temp.c_str(), link.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return ResultFromErrno(error);
    }
    return kOk;
}

Result RegisterVnxType(const RegistrationPlaces& p) {
    const fs::path package = MimePackage(p);
    if (Result r = CreateFolder(package.parent_path()); r != kOk) return r;
    if (Result r = WriteFileAtomically(package, kVnxTypeDefinition); r != kOk) return r;
    UpdateMimeDatabase(package.parent_path().parent_path());
    return kOk;
}

Result RegisterThumbnailer(const RegistrationPlaces& p) {
    const fs::path entry = Thumbnailer(p);
    if (Result r = CreateFolder(entry.parent_path()); r != kOk) return r;
    return WriteFileAtomically(entry, ThumbnailerEntry(FindCli(p).string()));
}

}  // namespace

RegistrationPlaces CurrentPlaces() {
    RegistrationPlaces p;
    if (const fs::path config = ConfigHome(); !config.empty())
        p.keyStoreClassesRoot = config / "trivault" / "registry" / "HKCR";
    p.dataHome = DataHome();
#ifdef TRIVAULT_SYSTEM_EXTENSION_DIR
    const char* dir = std::getenv("TRIVAULT_NAUTILUS_EXTENSION_DIR");
    p.extensionDir = (dir && *dir) ? dir : TRIVAULT_SYSTEM_EXTENSION_DIR;
#endif
    p.modulePath = ModulePath();
    p.programDir = ProgramDir();
    return p;
}

Result RegisterModule(const RegistrationPlaces& p) {
    if (p.keyStoreClassesRoot.empty() || p.dataHome.empty() || p.modulePath.empty()) return kFail;
    // The user's own steps come first and are all made whatever happens to the others: the file
    // manager's folder needs root where the file manager is installed, and a refusal there must
    // not leave the file type and the thumbnails unregistered. The answer is the first failure.
    Result first = kOk;
    for (Result (*step)(const RegistrationPlaces&) :
         {RegisterKeys, RegisterVnxType, RegisterThumbnailer, LinkIntoFileManager}) {
        if (Result r = step(p); r != kOk && first == kOk) first = r;
    }
    UpdateDesktopDatabase(p);
    return first;
}

Result UnregisterModule(const RegistrationPlaces& p) {
    if (p.keyStoreClassesRoot.empty() || p.dataHome.empty()) return kFail;
    Result first = kOk;
    auto note = [&first](Result r) {
        if (first == kOk) first = r;
    };
    KeyStore store(p.keyStoreClassesRoot);
    note(store.DeleteTree("CLSID\\" + GuidText(kClsidCtxMenuHandler)));
    note(store.DeleteTree(kHandlerKey));
    if (!p.extensionDir.empty()) {
        // Only a link is ours to take away; a copy the system installed stays.
        const fs::path link = p.extensionDir / kModuleFileName;
        std::error_code ec;
        if (fs::is_symlink(link, ec)) note(RemoveFile(link));
    }
    std::error_code ec;
    if (fs::exists(MimePackage(p), ec)) {
        note(RemoveFile(MimePackage(p)));
        UpdateMimeDatabase(MimePackage(p).parent_path().parent_path());
    }
    note(RemoveFile(Thumbnailer(p)));
    UpdateDesktopDatabase(p);
    return first;
}

}  // namespace shellext
