// The document's operations: what the user sees of the archive model's work.

#include "archive/CDocVnx.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "CVnxArchive_internal.h"
#include "foundation/MFileReplace.h"
#include "foundation/Status.h"
#include "platform/Prompter.h"
#include "platform/Settings.h"

namespace docvnx {

std::string Format(std::string_view pattern, std::string_view value) {
    const size_t at = pattern.find("%s");
    if (at == std::string_view::npos) return std::string(pattern);
    std::string text(pattern.substr(0, at));
    text += value;
    text += pattern.substr(at + 2);
    return text;
}

}  // namespace docvnx

namespace {

enum class PathState { kMissing, kPresent, kUnreadable };

// Only a file that is really not there may become a new, empty archive: a file that exists
// but cannot be read would be replaced by the first save, and its parts lost.
PathState ProbePath(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return errno == ENOENT ? PathState::kMissing : PathState::kUnreadable;
    if (S_ISDIR(info.st_mode)) return PathState::kUnreadable;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return PathState::kUnreadable;
    std::fclose(f);
    return PathState::kPresent;
}

}  // namespace

CDocVnx::CDocVnx(Prompter& prompter, StatusSink* status, Settings* settings)
    : m_prompter(prompter), m_status(status), m_settings(settings) {}

CDocVnx::~CDocVnx() = default;

std::string CDocVnx::ArchiveMessage(int code) {
    switch (code) {
        case kVnxEncrypted:
            return "This VNX file is encrypted.\nYou can not open it in Trivault";
        case kVnxNotVnx:
            return "This VNX file format is not supported.";
        case kVnxUnsupportedFile:
            return "The file format is not supported.";
        case kVnxFileAccess:
            return "There was an error during file access.";
        case kVnxNotInArchive:
            return "The file is not present in the zip file.";
        default:
            return {};
    }
}

bool CDocVnx::ShowArchiveError(int code, const std::string* path, bool ask) {
    if (code == kVnxOk) return true;
    std::string text = ArchiveMessage(code);
    if (path) text = *path + "\n\n" + text;
    if (ask) return m_prompter.AskYesNo(text + docvnx::kContinueQuestion);
    m_prompter.Inform(text);
    return true;
}

void CDocVnx::ReportFailure(int code, const std::string& path, const Status& why) {
    if (onFailure) onFailure(path, why);
    ShowArchiveError(code, &path, false);
}

Status CDocVnx::AcquireLock(const std::string& path, MFileLock* lock) {
    return lock->Acquire(path, [&](int holder) {
        if (onLockBusy) return onLockBusy(path, holder);
        SetStatus("Waiting for another program to finish changing ", path);
        return true;
    });
}

bool CDocVnx::LockArchive(const std::string& path) {
    MFileLock lock;
    if (Status s = AcquireLock(path, &lock); !s.ok()) {
        ReportFailure(kVnxFileAccess, path, s);
        return false;
    }
    m_locks.push_back(std::move(lock));
    return true;
}

void CDocVnx::UnlockArchive() { m_locks.clear(); }

int CDocVnx::BeginChange() {
    if (m_pathName.empty()) return 0;
    int taken = 0;
    const bool held = std::any_of(m_locks.begin(), m_locks.end(),
                                  [&](const MFileLock& l) { return l.Path() == m_pathName; });
    if (!held) {
        if (!LockArchive(m_pathName)) return -1;
        taken = 1;
    }
    // Refused before anything changes: a change that cannot be saved would only be lost.
    if (Status s = CheckReplaceable(m_pathName); !s.ok()) {
        EndChange(taken);
        ReportFailure(kVnxFileAccess, m_pathName, s);
        return -1;
    }
    return taken;
}

void CDocVnx::EndChange(int taken) {
    for (; taken > 0 && !m_locks.empty(); --taken) m_locks.pop_back();
}

void CDocVnx::ShowFailure(int code, const std::string& path, bool ask, bool* goOn) {
    if (onFailure) onFailure(path, m_archive.LastStatus());
    const bool c = ShowArchiveError(code, &path, ask);
    if (goOn) *goOn = c;
}

void CDocVnx::SetStatus(std::string_view prefix, const std::string& path) {
    if (m_status) m_status->SetStatusText(std::string(prefix) + path);
}

void CDocVnx::ClearStatus() {
    if (m_status) m_status->SetStatusText(std::string());
}

bool CDocVnx::OnNewDocument() {
    m_pathName.clear();
    DeleteContents();
    m_modified = false;
    m_archive.ResetScene();
    return true;
}

bool CDocVnx::OnOpenDocument(const std::string& path) {
    if (!docvnx::HasExtension(path, "vnx")) {
        ShowArchiveError(kVnxUnsupportedFile, &path, false);
        return false;
    }
    DeleteContents();
    m_archive.ResetScene();

    switch (ProbePath(path)) {
        case PathState::kMissing:
            m_pathName = path;
            m_modified = false;
            return true;
        case PathState::kUnreadable:
            ShowArchiveError(kVnxFileAccess, &path, false);
            return false;
        case PathState::kPresent:
            break;
    }

    WaitCursor wait(m_status);
    SetStatus("Opening ", path);
    const int r = m_archive.OpenArchive(path);
    if (r == kVnxSkippedData) {
        const std::string text = docvnx::Format(docvnx::kNonMeshData, path) +
                                 docvnx::kNonMeshDataContinuation;
        // The file must not be written over: what was skipped would be lost with it. The
        // name dialog proposes the file's own name to start from.
        const std::string previous = m_pathName;
        m_pathName = path;
        const bool saved = m_prompter.AskYesNo(text) && SaveUnderNewName();
        if (!saved) m_pathName = previous;
        ClearStatus();
        return saved;
    }
    if (r < 0) {
        ShowFailure(r, path, false, nullptr);
        ClearStatus();
        return false;
    }
    if (m_archive.Parts().empty()) m_prompter.Inform(docvnx::kNoStlData);
    ClearStatus();
    m_pathName = path;
    m_modified = false;
    return true;
}

bool CDocVnx::SaveUnderNewName() {
    for (;;) {
        const std::string name = AskArchiveName(true, m_pathName, true);
        if (name.empty()) return false;
        const std::string oldName = m_pathName;
        m_pathName = name;
        m_modified = true;
        const bool saved = SaveDocument();
        m_modified = false;
        if (saved) return true;
        m_pathName = oldName;
        m_prompter.Inform(docvnx::kCannotSave);
    }
}

bool CDocVnx::SaveDocument() {
    if (!m_modified) return true;
    const int taken = BeginChange();
    if (taken < 0) return false;
    WaitCursor wait(m_status);
    SetStatus("Saving ", m_pathName);
    const int r = m_archive.SaveArchive(m_pathName);
    EndChange(taken);
    if (r != kVnxOk) {
        ShowFailure(r, m_pathName, false, nullptr);
        ClearStatus();
        return false;
    }
    m_modified = false;
    ClearStatus();
    return true;
}

void CDocVnx::AddFilesCommand() {
    std::string folder =
        m_settings ? m_settings->GetString(docvnx::kLastAddFolder, "") : std::string();
    const std::vector<std::string> files = m_prompter.AskFilesToAdd(docvnx::kAddFilter, folder);
    if (m_settings) m_settings->SetString(docvnx::kLastAddFolder, folder);
    if (files.empty()) return;
    WaitCursor wait(m_status);
    AddFiles(files);
}

bool CDocVnx::AddFiles(const std::vector<std::string>& paths) {
    const int taken = BeginChange();
    if (taken < 0) return false;
    bool ok = true;
    const size_t count = m_archive.Parts().size();
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        SetStatus("Adding ", path);
        int r = kVnxUnsupportedFile;
        if (docvnx::HasExtension(path, "stl")) {
            r = m_archive.AddStl(path);
        } else if (docvnx::HasExtension(path, "vnx")) {
            r = m_archive.OpenArchive(path);
            if (r == kVnxSkippedData) {
                m_prompter.Inform(docvnx::Format(docvnx::kNonMeshData, path));
                r = kVnxOk;
            }
        }
        if (r < 0) {
            ok = false;
            bool goOn = true;
            ShowFailure(r, path, i + 1 < paths.size(), &goOn);
            ClearStatus();
            if (!goOn) break;
        }
        ClearStatus();
    }
    if (m_archive.Parts().size() != count) {
        m_modified = true;
        const bool saved = SaveDocument();
        UpdateAllViews(kHintFilesAdded);
        // About a file that now exists: after a failed save there is nothing to load.
        if (saved && m_archive.TotalTriangles() > docvnx::kMemoryWarningTriangles)
            m_prompter.Inform(
                docvnx::Format(docvnx::kMemoryWarning, m_archive.FormatMemoryEstimate()));
    }
    EndChange(taken);
    return ok;
}

void CDocVnx::MarkForRemoval(size_t index) { m_archive.MarkForRemoval(index); }

void CDocVnx::RemoveMarkedParts() {
    const int taken = BeginChange();
    if (taken < 0) return;
    WaitCursor wait(m_status);
    const std::vector<PartEntry>& parts = m_archive.Parts();
    for (size_t i = 0; i < parts.size(); ++i) {
        if (!parts[i].marked) continue;
        const std::string name = parts[i].name;
        const int r = m_archive.RemovePart(name);
        if (r < 0) {
            bool goOn = true;
            ShowFailure(r, name, i + 1 < parts.size(), &goOn);
            if (!goOn) break;
        }
    }
    m_archive.DropMarkedEntries();
    m_modified = true;
    SaveDocument();
    EndChange(taken);
    UpdateAllViews(kHintPartsRemoved);
}

std::string CDocVnx::AskArchiveName(bool isNew, const std::string& initial, bool strict) {
    std::string folder =
        m_settings ? m_settings->GetString(docvnx::kLastOpenFolder, "") : std::string();
    ArchiveNameRequest request;
    request.isNew = isNew;
    request.initialName = isNew ? initial : std::string();
    request.strict = strict;
    request.title = isNew ? docvnx::kNewFileTitle : "";
    request.filter = docvnx::kArchiveFilter;
    const std::optional<std::string> name = m_prompter.AskArchiveName(request, folder);
    if (m_settings) m_settings->SetString(docvnx::kLastOpenFolder, folder);
    return name.value_or(std::string());
}

void CDocVnx::DeleteContents() {
    m_archive.ClearArchive();
    UpdateAllViews(kHintEmptied);
}

void CDocVnx::OnCloseDocument() {
    if (onClose) onClose();
    DeleteContents();
    m_pathName.clear();
    m_modified = false;
}

std::string CDocVnx::GetTitle() const {
    if (m_pathName.empty()) return "Untitled";
    const size_t slash = m_pathName.rfind('/');
    return slash == std::string::npos ? m_pathName : m_pathName.substr(slash + 1);
}

void CDocVnx::AddUpdateListener(UpdateListener listener) {
    m_listeners.push_back(std::move(listener));
}

void CDocVnx::UpdateAllViews(int hint) {
    for (const UpdateListener& listener : m_listeners) listener(hint);
}
