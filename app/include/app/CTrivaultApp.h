#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/CommandLine.h"

class AutomationHost;
class CAppDesktop;
class CAppFrame;
class CDocVnx;
class Prompter;
class Settings;
class StatusSink;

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
    // The registrations settings_key::kRegister and kStartMenuShortcut ask for and the desktop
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
