// The automation object's behaviour.

#include "app/CApplication.h"

#include <filesystem>
#include <system_error>

#include "app/CTrivaultApp.h"
#include "platform/Prompter.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

namespace fs = std::filesystem;

// Counts down to zero and no further, so an unlock without a matching lock changes nothing. Only
// the step from 1 to 0 reaches the exit test: with two objects alive, dropping one (2 to 1) ends
// nothing. While m_armed is false the count still falls, but the program is not ended from here.
void CAutomationLocks::Unlock() {
    if (m_count == 0) return;
    // The program was started for its clients; with none left and nothing on screen there is
    // no one to end it later.
    if (--m_count == 0 && m_armed && !m_app.IsMainWindowVisible()) m_app.OnAppExit();
}

// An empty path stays empty, so a missing name does not turn into the folder itself. The rest is
// worked out on the text alone, so the file need not exist: "sub/../a.stl" in "/home/me" gives
// "/home/me/a.stl".
std::string AbsoluteClientPath(const std::string& path, const std::string& folder) {
    if (path.empty()) return path;
    fs::path p(path);
    if (p.is_relative()) {
        std::error_code ec;
        // An empty or relative client folder cannot serve as a base, so the program's current
        // folder stands in. If that cannot be read either, the base is empty and the path stays
        // relative.
        const fs::path base =
            fs::path(folder).is_absolute() ? fs::path(folder) : fs::current_path(ec);
        p = base / p;
    }
    return p.lexically_normal().string();
}

namespace {

std::vector<std::string> AbsoluteClientPaths(const std::vector<std::string>& paths,
                                             const std::string& folder) {
    std::vector<std::string> out;
    out.reserve(paths.size());
    for (const std::string& path : paths) out.push_back(AbsoluteClientPath(path, folder));
    return out;
}

}  // namespace

// The lock is held for the object's whole life, so `locks` must outlive it. `settings` may be
// null.
CApplication::CApplication(CTrivaultApp& app, Settings* settings, CAutomationLocks& locks)
    : m_app(app), m_settings(settings), m_locks(locks) {
    m_locks.Lock();
}

CApplication::~CApplication() { m_locks.Unlock(); }

bool CApplication::GetVisible() const { return m_app.IsMainWindowVisible(); }

void CApplication::SetVisible(bool visible) { m_app.ShowMainWindow(visible); }

void CApplication::Quit() { m_app.QuitServer(); }

bool CApplication::OpenDoc(const std::string& fileName) {
    m_app.GetPrompter().Inform(kOpenDocText + fileName);
    return true;
}

bool CApplication::AddSTL(const std::string& fileName) {
    m_app.GetPrompter().Inform(kAddStlText + fileName);
    return true;
}

bool CApplication::HandleFiles(const std::vector<std::string>& files, const std::string& curDir) {
    // The folder is kept as the client sent it; only the file names are made absolute.
    if (m_settings) m_settings->SetString(settings_key::kLastOpenFolder, curDir);
    m_app.HandleFileList(AbsoluteClientPaths(files, curDir));
    return true;
}

bool CApplication::AddToFile(const std::vector<std::string>& files, const std::string& vnxFileName,
                             const std::string& curDir) {
    // The folder is not kept here, only used to make relative names absolute.
    m_app.AddFilesToArchive(AbsoluteClientPaths(files, curDir),
                            AbsoluteClientPath(vnxFileName, curDir));
    return true;
}
