#pragma once

#include <cstdint>
#include <string>

// The program's fixed texts, its version and the pages its help commands open: with its
// identities (AppIdentity.h), the program's own fixed values, which live in namespace trivault.
namespace trivault {

inline constexpr char kAppTitle[] = "Trivault";
inline constexpr char kReady[] = "Ready";
inline constexpr char kUnsupportedFileType[] = "Unsupported file type\r\nFile: %s";
inline constexpr char kCannotFindFile[] = "Can not find file '%s'";
inline constexpr char kCannotFindHelpFile[] = "Can not find file '%s'.";
// An address or file that no program of the desktop would open.
inline constexpr char kCannotOpenAddress[] =
    "%s could not be opened: no web browser or other program for it is set up on this "
    "computer.";
inline constexpr char kOleInitFailed[] =
    "Automation initialization failed.  Make sure that the session bus is available.";
inline constexpr char kAskCreate[] = "File '%s' does not exist, do you want to create new?";
inline constexpr char kAskOpen[] = "File '%s' already exist, do you want to open it?";
inline constexpr char kNewFileName[] = "NewFile";
// What `trivault --help` prints; "%s" is where the extensions of the mesh files it reads go
// (".stl, .obj, ...").
inline constexpr char kUsage[] =
    "Usage: trivault [FILE.vnx | MESH...]\n"
    "Packs 3-D mesh parts into VNX archives.\n"
    "\n"
    "  FILE.vnx       the archive to open; one that does not exist is offered to be created\n"
    "  MESH...        mesh files to add (%s); the program asks for\n"
    "                 the archive to add them to\n"
    "  -Automation    serve automation clients on the session bus, without a window\n"
    "  -RegServer     register the automation server with the desktop, then end\n"
    "  -UnRegServer   remove that registration, then end\n"
    "  --help         show this text and end\n"
    "  --version      show the version and end\n";
// The file version of this release: major, minor, then the two words of the build part. The
// build sets it from the project's one version (the top CMakeLists.txt).
inline constexpr uint16_t kFileVersion[4] = {TRIVAULT_FILE_VERSION};

// What the desktop registration says when it fails.
inline constexpr char kCannotRegisterServer[] = "Can not register application in system";
inline constexpr char kCannotUnregisterServer[] = "Can not unregister application";
inline constexpr char kCouldNotLoad[] = "Could not load";
inline constexpr char kFunctionNotFound[] = "Function %s not found";
inline constexpr char kCannotAddToContextMenu[] =
    "Can not add Trivault to the file manager's context menu";
inline constexpr char kCannotRemoveFromContextMenu[] =
    "Can not remove Trivault from the file manager's context menu";
// The line under either that names what was in the way.
inline constexpr char kFolderNotWritable[] = "You must have permission to write to the folder %s";
inline constexpr char kCannotCreateShortcut[] = "Can not add Trivault to the applications menu";
inline constexpr char kCannotRemoveShortcut[] =
    "Can not remove Trivault from the applications menu";

// The pages and addresses the help commands open (by their string numbers). The home address
// and the web page are the program's home page, a build setting that may be empty.
enum HelpPage : int {
    kHelpHomeAddress = 129,  // shown in the about box
    kHelpContents = 130,
    kHelpWebPage = 132,
    kHelpExtract = 135,
};
std::string HelpPageText(int id);
// The file version as "1.0.0.6".
std::string VersionNumber();
// "Trivault version 1.0.0.6".
std::string AboutVersionLine();
}  // namespace trivault
