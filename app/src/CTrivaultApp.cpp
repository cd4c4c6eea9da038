// Start-up, the document template and the file flows of the application.

#include "app/CTrivaultApp.h"

#include <cstdio>

#include "app/AppTexts.h"
#include "app/AutomationHost.h"
#include "app/CAppDesktop.h"
#include "app/CAppFrame.h"
#include "app/CRecentFiles.h"
#include "app/PathResolution.h"
#include "app_text.h"
#include "archive/CDocVnx.h"
#include "foundation/MFileExtension.h"
#include "mesh/MMeshFormat.h"
#include "platform/Prompter.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

namespace {

using app::detail::EqualNoCase;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

bool IsReadable(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

enum class Switch { kNone, kAutomation, kRegServer, kUnRegServer, kOther };

Switch SwitchOf(std::string_view name) {
    if (EqualNoCase(name, "Embedding") || EqualNoCase(name, "Automation"))
        return Switch::kAutomation;
    if (EqualNoCase(name, "RegServer")) return Switch::kRegServer;
    if (EqualNoCase(name, "UnRegServer")) return Switch::kUnRegServer;
    return Switch::kOther;
}

// "-x" and "--x" are switches. A leading "/" starts every absolute path here, so it marks a
// switch only for the four switch names; any other such argument is a file.
Switch ParseSwitch(std::string_view arg) {
    if (arg.size() > 1 && arg[0] == '-') {
        arg.remove_prefix(arg.size() > 2 && arg[1] == '-' ? 2 : 1);
        return SwitchOf(arg);
    }
    if (arg.size() > 1 && arg[0] == '/') {
        const Switch s = SwitchOf(arg.substr(1));
        return s == Switch::kOther ? Switch::kNone : s;
    }
    return Switch::kNone;
}

}  // namespace

CTrivaultApp::CTrivaultApp(const Services& services)
    : m_services(services), m_prompter(*services.prompter) {}

CTrivaultApp::~CTrivaultApp() = default;

CommandLine CTrivaultApp::ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    for (const std::string& arg : args) {
        switch (ParseSwitch(arg)) {
            case Switch::kAutomation:
                line.automation = true;
                continue;
            case Switch::kRegServer:
                line.action = CommandLine::Action::kRegisterServer;
                return line;
            case Switch::kUnRegServer:
                line.action = CommandLine::Action::kUnregisterServer;
                return line;
            case Switch::kOther:
                continue;
            case Switch::kNone:
                break;
        }
        if (!IsArchivePath(arg) && !IsImportable(arg)) {
            m_prompter.Show(
                {MessageIcon::kWarning, docvnx::Format(trivault::kUnsupportedFileType, arg), {}});
            line.action = CommandLine::Action::kEnd;
            return line;
        }
        std::optional<std::string> resolved = ResolveLongPath(arg);
        // An archive to be made does not exist yet: its folder must.
        if (!resolved && IsArchivePath(arg)) resolved = ResolveMissingFile(arg);
        if (resolved)
            line.files.push_back(*resolved);
        else
            m_prompter.Show(
                {MessageIcon::kWarning, docvnx::Format(trivault::kCannotFindFile, arg), {}});
    }
    return line;
}

bool CTrivaultApp::InitInstance(const std::vector<std::string>& args) {
    AutomationHost& automation = *m_services.automation;
    const CommandLine line = ParseCommandLine(args);
    m_exitCode = 1;
    switch (line.action) {
        case CommandLine::Action::kEnd:
            return false;
        case CommandLine::Action::kRegisterServer:
            if (automation.RegisterServer()) m_exitCode = 0;
            return false;
        case CommandLine::Action::kUnregisterServer:
            if (automation.UnregisterServer()) m_exitCode = 0;
            return false;
        case CommandLine::Action::kRun:
            break;
    }
    if (!automation.Initialize()) {
        m_prompter.Show({MessageIcon::kCritical, trivault::kOleInitFailed, {}});
        return false;
    }

    if (!m_services.installed) RegisterWhatIsMissing();

    if (line.automation) {
        if (!automation.RegisterClassFactories()) return false;
        m_exitCode = 0;
        return true;
    }
    ShowMainWindow(true);
    m_flowFailed = false;
    const bool goOn = HandleFileList(line.files);
    m_exitCode = !goOn && m_flowFailed ? 1 : 0;
    return goOn;
}

void CTrivaultApp::RegisterWhatIsMissing() {
    AutomationHost& automation = *m_services.automation;
    Settings* settings = m_services.settings;
    // Results are not used: start-up goes on without the integration. A registration that
    // stopped at a folder this user may not write (and said so) is not tried again at every
    // start: it would stop there again; the configuration dialog shows what is missing.
    if ((settings ? settings->GetNumber(settings_key::kRegister, 1) : 1) != 0) {
        const ExtensionState extension = automation.ExtensionStatus();
        const bool blocked = extension.registration == ExtensionRegistration::kPartly &&
                             !extension.blockedFolder.empty();
        if (extension.registration != ExtensionRegistration::kFully && !blocked) {
            automation.RegisterServer();
            automation.RegisterExtension(true);
        }
    }
    if ((settings ? settings->GetNumber(settings_key::kStartMenuShortcut, 1) : 1) != 0 &&
        !automation.IsShortcutPresent())
        automation.CreateShortcut();
}

CDocVnx* CTrivaultApp::OpenDocumentFile(const std::string* path) {
    bool created = false;
    if (!m_doc) {
        m_doc = std::make_unique<CDocVnx>(m_prompter, m_services.status, m_services.settings);
        m_frame = m_services.desktop->CreateMainFrame(*m_doc, *this);
        if (!m_frame) {
            m_doc.reset();
            return nullptr;
        }
        created = true;
        m_closed = false;
    }
    // The archive on disk is already up to date: nothing to ask before another file replaces it.
    m_doc->SetModifiedFlag(false);
    if (!path) {
        m_doc->OnNewDocument();
        ShowOpenedDocument();
        return m_doc.get();
    }
    if (!m_doc->OnOpenDocument(*path)) {
        // Called off by the user: the document and its window stay as they were.
        if (m_doc->WasCancelled() && !created) return nullptr;
        m_flowFailed = true;
        if (created) {
            m_frame.reset();
            m_doc.reset();
        } else {
            m_doc->OnNewDocument();
            ShowOpenedDocument();
        }
        return nullptr;
    }
    // The File menu's list of recent archives.
    CRecentFiles(m_services.settings).Add(m_doc->GetPathName());
    ShowOpenedDocument();
    return m_doc.get();
}

void CTrivaultApp::ShowOpenedDocument() {
    // The views learn of the parts an open has read only now: the open itself tells them of
    // the emptying that came first.
    m_doc->UpdateAllViews(CDocVnx::kHintAll);
    m_frame->UpdateFrameTitle();
}

CDocVnx* CTrivaultApp::OpenOrCreateArchive(const std::string& path, OpenMode mode) {
    const bool exists = IsReadable(path);
    if (mode == OpenMode::kOpenExisting && !exists &&
        !m_prompter.AskYesNo(docvnx::Format(trivault::kAskCreate, path)))
        return nullptr;
    if (mode == OpenMode::kCreateNew && exists &&
        !m_prompter.AskYesNo(docvnx::Format(trivault::kAskOpen, path)))
        return nullptr;
    return OpenDocumentFile(&path);
}

CDocVnx* CTrivaultApp::AskAndOpenArchive(bool isNew) {
    std::string name;
    if (m_doc) {
        name = m_doc->AskArchiveName(isNew, trivault::kNewFileName, false);
    } else {
        // The name dialog is the document's; before the first document exists a passing one
        // asks, with the same prompter and settings.
        CDocVnx asker(m_prompter, nullptr, m_services.settings);
        name = asker.AskArchiveName(isNew, trivault::kNewFileName, false);
    }
    if (name.empty()) return nullptr;
    return OpenOrCreateArchive(name, isNew ? OpenMode::kCreateNew : OpenMode::kOpenExisting);
}

bool CTrivaultApp::HandleFileList(const std::vector<std::string>& paths) {
    if (paths.empty()) return true;
    if (paths.size() == 1 && IsArchivePath(paths[0]))
        return OpenOrCreateArchive(paths[0], OpenMode::kOpenExisting) != nullptr;
    CDocVnx* doc = m_doc.get();
    if (!doc || doc->GetPathName().empty()) doc = AskAndOpenArchive(true);
    if (!doc) return false;
    if (doc->AddFiles(paths)) return true;
    m_flowFailed = true;
    return false;
}

void CTrivaultApp::AddFilesToArchive(const std::vector<std::string>& paths,
                                     const std::string& archive) {
    CDocVnx* doc = OpenOrCreateArchive(archive, OpenMode::kCreateNew);
    if (!doc) {
        m_services.desktop->PostQuit();
        return;
    }
    if (!doc->AddFiles(paths) || doc->IsModified()) return;
    // Everything was added and saved: the document and its window go, and with no client left
    // to hold the program it ends.
    CloseDocument();
    if (!m_services.automation->HasClients()) m_services.desktop->PostQuit();
}

void CTrivaultApp::CloseDocument() {
    if (!m_doc) return;
    if (!m_closed) m_doc->OnCloseDocument();
    m_frame.reset();
    m_doc.reset();
    m_closed = false;
}

void CTrivaultApp::ShowMainWindow(bool show) {
    if (!show) {
        if (m_frame) m_frame->HideFrame();
        return;
    }
    if (!m_frame && !OpenDocumentFile(nullptr)) return;
    m_frame->ShowFrame();
}

bool CTrivaultApp::IsMainWindowVisible() const { return m_frame && m_frame->IsFrameVisible(); }

void CTrivaultApp::QuitServer() {
    m_services.automation->RevokeClassFactories();
    if (m_frame) OnAppExit();
}

void CTrivaultApp::OnAppExit() {
    if (m_doc && !m_closed) {
        m_closed = true;
        m_doc->OnCloseDocument();
    }
    if (m_frame) m_frame->HideFrame();
    m_services.desktop->PostQuit();
}

void CTrivaultApp::ShowHelpPage(int id) {
    const std::string text = trivault::HelpPageText(id);
    if (text.empty()) return;  // a web page this build has no address for
    if (StartsWithNoCase(text, "http://") || StartsWithNoCase(text, "https://")) {
        // Said, not left to look as if the command did nothing.
        if (!m_services.desktop->OpenWithDefaultHandler(text))
            m_prompter.Show(
                {MessageIcon::kWarning, docvnx::Format(trivault::kCannotOpenAddress, text), {}});
        return;
    }
    const std::string path = m_services.dataFolder + text;
    if (!IsReadable(path)) {
        m_prompter.Show(
            {MessageIcon::kWarning, docvnx::Format(trivault::kCannotFindHelpFile, path), {}});
        return;
    }
    if (!m_services.desktop->ShowHelpFile(path))
        m_prompter.Show(
            {MessageIcon::kWarning, docvnx::Format(trivault::kCannotOpenAddress, path), {}});
}
