#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class AutomationHost;
class CDocVnx;
class Prompter;
class Settings;
class StatusSink;

// The application's view of its main window: the frame (Qt widgets in the desktop program, a
// recording fake in tests) is made by CAppDesktop and owned by the application.
class CAppFrame {
public:
    virtual ~CAppFrame() = default;
    // Shows the window in its current size and state (the first time in the state its stored
    // placement asks for), brings it to the foreground and repaints it.
    virtual void ShowFrame() = 0;
    virtual void HideFrame() = 0;
    virtual bool IsFrameVisible() const = 0;
    // The document's path or title changed.
    virtual void UpdateFrameTitle() = 0;
};

class CTrivaultApp;

// The desktop services the application uses.
class CAppDesktop {
public:
    virtual ~CAppDesktop() = default;
    // The main window with its parts list over `doc`; null when it cannot be created.
    virtual std::unique_ptr<CAppFrame> CreateMainFrame(CDocVnx& doc, CTrivaultApp& app) = 0;
    // Opens a file or web address with the desktop's default handler.
    virtual bool OpenWithDefaultHandler(const std::string& pathOrAddress) = 0;
    // Ends the event loop once control returns to it.
    virtual void PostQuit() = 0;
};

// The program's fixed texts.
namespace trivault {
inline constexpr char kAppTitle[] = "Trivault";
inline constexpr char kReady[] = "Ready";
inline constexpr char kUnsupportedFileType[] = "Unsupported file type\r\nFile: %s";
inline constexpr char kCannotFindFile[] = "Can not find file '%s'";
inline constexpr char kCannotFindHelpFile[] = "Can not find file '%s'.";
inline constexpr char kOleInitFailed[] =
    "Automation initialization failed.  Make sure that the session bus is available.";
inline constexpr char kAskCreate[] = "File '%s' does not exist, do you want to create new?";
inline constexpr char kAskOpen[] = "File '%s' already exist, do you want to open it?";
inline constexpr char kNewFileName[] = "NewFile";
// What `trivault --help` prints.
inline constexpr char kUsage[] =
    "Usage: trivault [FILE.vnx | FILE.stl...]\n"
    "Packs STL parts into VNX archives.\n"
    "\n"
    "  FILE.vnx       the archive to open; one that does not exist is offered to be created\n"
    "  FILE.stl...    STL files to add; the program asks for the archive to add them to\n"
    "  -Automation    serve automation clients on the session bus, without a window\n"
    "  -RegServer     register the automation server with the desktop, then end\n"
    "  -UnRegServer   remove that registration, then end\n"
    "  --help         show this text and end\n"
    "  --version      show the version and end\n";
inline constexpr char kRegisterSetting[] = "Register";
inline constexpr char kShortcutSetting[] = "StartMenuShortcut";
// The file version of this release: major, minor, then the two words of the build part. The
// build sets it from the project's one version (the top CMakeLists.txt).
inline constexpr uint16_t kFileVersion[4] = {TRIVAULT_FILE_VERSION};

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

// The path made absolute (against the current folder) and canonical, every component looked up
// on disk; none when a component does not exist.
std::optional<std::string> ResolveLongPath(std::string_view path);
// A file that does not exist (nothing at all at that name, not even a dangling link) in a folder
// that does: the folder resolved as ResolveLongPath does, then the name as it is. None
// otherwise. An archive named on the command line may be one to create.
std::optional<std::string> ResolveMissingFile(std::string_view path);

// What the command line asks for.
struct CommandLine {
    enum class Action { kRun, kRegisterServer, kUnregisterServer, kEnd };
    Action action = Action::kRun;
    bool automation = false;
    std::vector<std::string> files;  // resolved, in order
};

// The application: start-up, the single-document template (one document and its main window at
// a time), the file flows that start-up, automation and drops share, and the commands that are
// neither the document's nor the view's. Everything it says or asks goes through the prompter.
class CTrivaultApp {
public:
    struct Services {
        Prompter* prompter = nullptr;          // required
        StatusSink* status = nullptr;          // may be null
        Settings* settings = nullptr;          // may be null
        CAppDesktop* desktop = nullptr;        // required
        AutomationHost* automation = nullptr;  // required
        std::string dataFolder;  // the folder of the program's data (help pages), ending in "/"
        // An installed program registers nothing at start: its package provides the files.
        bool installed = false;
    };
    explicit CTrivaultApp(const Services& services);
    ~CTrivaultApp();
    CTrivaultApp(const CTrivaultApp&) = delete;
    CTrivaultApp& operator=(const CTrivaultApp&) = delete;

    // Reads the arguments after the program name: switches after "-" (or "/" for the four
    // switch names), files ending in ".vnx" or ".stl". An unsupported file is shown and ends
    // (kEnd); a file that cannot be found is shown and skipped, but for an archive that does
    // not exist in a folder that does, which is kept (the start offers to create it).
    CommandLine ParseCommandLine(const std::vector<std::string>& args);
    // Starts the program; false when it is to end at once (ExitCode says how).
    bool InitInstance(const std::vector<std::string>& args);
    // The program's exit status after a start that ended at once: 1 when something failed (an
    // unsupported file, a registration, the automation server, a file that could not be
    // opened or added), 0 when it ended as asked (a registration switch, a question declined).
    int ExitCode() const { return m_exitCode; }

    // --- the document template ---
    // A new untitled document (null path) or the archive at `path`, in the one document;
    // creates the document and its main window the first time. Null when the open fails.
    CDocVnx* OpenDocumentFile(const std::string* path);
    CDocVnx* ActiveDocument() const { return m_doc.get(); }
    CAppFrame* MainFrame() const { return m_frame.get(); }
    // The services the configuration dialog works with.
    AutomationHost& Automation() const { return *m_services.automation; }
    Prompter& GetPrompter() const { return m_prompter; }
    Settings* GetSettings() const { return m_services.settings; }

    // --- file flows ---
    enum class OpenMode { kOpenExisting = 1, kCreateNew = 2 };
    CDocVnx* OpenOrCreateArchive(const std::string& path, OpenMode mode);
    CDocVnx* AskAndOpenArchive(bool isNew);
    bool HandleFileList(const std::vector<std::string>& paths);
    void AddFilesToArchive(const std::vector<std::string>& paths, const std::string& archive);
    void ShowMainWindow(bool show);
    bool IsMainWindowVisible() const;
    void QuitServer();
    // A drop on the main window: every path in the order of the drop.
    void OnDropFiles(const std::vector<std::string>& paths) { HandleFileList(paths); }

    // --- commands ---
    void OnFileNew() { AskAndOpenArchive(true); }
    void OnFileOpen() { AskAndOpenArchive(false); }
    // A new untitled document in place of the current one.
    void OnFileClose() { OpenDocumentFile(nullptr); }
    // The exit command and closing the main window: the document is closed (the window stores
    // its placement) and the program ends.
    void OnAppExit();
    void ShowHelpPage(int id);

private:
    // The registrations the settings "Register" and "StartMenuShortcut" ask for and the desktop
    // does not have yet, as a program run from its build tree makes them at start.
    void RegisterWhatIsMissing();
    // Closes the document (the window stores its placement) and destroys it with its window.
    // Not for a call from inside the window's own handlers.
    void CloseDocument();
    // The first update of the views after a new or opened document, and the window title.
    void ShowOpenedDocument();

    Services m_services;
    Prompter& m_prompter;
    std::unique_ptr<CDocVnx> m_doc;
    std::unique_ptr<CAppFrame> m_frame;
    bool m_closed = false;
    int m_exitCode = 0;
    // Set by the file flows when a file could not be opened or added (not when the user
    // declined): the start then ends as a failure.
    bool m_flowFailed = false;
};
