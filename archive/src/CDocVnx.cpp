// The document's operations: what the user sees of the archive model's work.

#include "archive/CDocVnx.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <list>
#include <optional>
#include <unordered_set>
#include <utility>

#include "CVnxArchive_internal.h"
#include "archive/MNumberFormat.h"
#include "archive/OutputFolder.h"
#include "archive/PartFileName.h"
#include "archive/VnxSalvage.h"
#include "docmodel/IVSTLData.h"
#include "docmodel/MDynClass.h"
#include "foundation/MFileExtension.h"
#include "foundation/MFileReplace.h"
#include "foundation/MMemFile.h"
#include "foundation/Status.h"
#include "mesh/MMeshFormat.h"
#include "mesh/MStlProgress.h"
#include "mesh/MStlTypes.h"
#include "platform/Prompter.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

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
// but cannot be read would be replaced by the first save, and its parts lost. `why` says what
// stands in the way of an unreadable one.
PathState ProbePath(const std::string& path, Status* why) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return PathState::kMissing;
        *why = Status::IoError(std::string("cannot look at the file: ") + std::strerror(errno));
        return PathState::kUnreadable;
    }
    if (S_ISDIR(info.st_mode)) {
        *why = Status::IoError("is a folder");
        return PathState::kUnreadable;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *why = Status::IoError(std::string("cannot open the file: ") + std::strerror(errno));
        return PathState::kUnreadable;
    }
    std::fclose(f);
    return PathState::kPresent;
}

// What went wrong in the words of the part that failed, as the command line prints it.
std::string Reason(const Status& why) {
    if (why.ok()) return {};
    return why.message().empty() ? why.ToString() : std::string(why.message());
}

// A failure to reach the file at all is critical; a file of the wrong kind is a warning.
MessageIcon IconOf(int code) {
    return code == kVnxFileAccess ? MessageIcon::kCritical : MessageIcon::kWarning;
}

}  // namespace

CDocVnx::CDocVnx(Prompter& prompter, StatusSink* status, Settings* settings)
    : m_prompter(prompter),
      m_status(status),
      m_settings(settings),
      m_listeners(std::make_shared<Listeners>()) {}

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
            return "The part is not in the archive.";
        default:
            return {};
    }
}

bool CDocVnx::ShowArchiveError(int code, const std::string* path, bool ask) {
    return ShowArchiveError(code, path, ask, Status::Ok());
}

bool CDocVnx::ShowArchiveError(int code, const std::string* path, bool ask, const Status& why) {
    if (code == kVnxOk) return true;
    Message message{IconOf(code), ArchiveMessage(code), Reason(why)};
    if (path) message.text = *path + "\n\n" + message.text;
    if (ask) {
        message.text += docvnx::kContinueQuestion;
        return m_prompter.Ask(message);
    }
    m_prompter.Show(message);
    return true;
}

void CDocVnx::ReportFailure(int code, const std::string& path, const Status& why) {
    if (onFailure) onFailure(path, why);
    ShowArchiveError(code, &path, false, why);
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

bool CDocVnx::LockedFresh(const std::string& path) const {
    return std::any_of(m_locks.begin(), m_locks.end(),
                       [&](const MFileLock& l) { return l.Path() == path && l.Fresh(); });
}

CDocVnx::BusyScope::BusyScope(CDocVnx& doc) : m_doc(doc) {
    if (m_doc.m_busy++ == 0) m_doc.m_note.clear();
}

CDocVnx::CancelOffer::CancelOffer(CDocVnx& doc) : m_doc(doc) {
    // Inside another operation its offer stands: one Cancel for the whole of it.
    if (m_doc.m_cancelOffered || !m_doc.m_status) {
        m_offered = m_doc.m_cancelOffered;
        return;
    }
    m_outermost = true;
    m_offered = m_doc.m_cancelOffered = m_doc.m_status->OfferCancel(true);
}

CDocVnx::CancelOffer::~CancelOffer() {
    if (!m_outermost) return;
    if (m_offered) m_doc.m_status->OfferCancel(false);
    m_doc.m_cancelOffered = false;
}

bool CDocVnx::CancelOffer::Requested() const {
    return m_offered && m_doc.m_status->CancelRequested();
}

void CDocVnx::NoteCancelled(std::string_view what, const std::string& rest) {
    m_cancelled = true;
    m_note = docvnx::Format(what, rest);
    ClearStatus();
}

CDocVnx::FileIdentity CDocVnx::IdentityOf(const std::string& path) {
    FileIdentity id;
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        // Only a file that is not there counts as gone; one that cannot be looked at counts as
        // changed, so that reading it says what is wrong.
        id.exists = errno != ENOENT;
        return id;
    }
    id.exists = true;
    id.device = uint64_t(info.st_dev);
    id.inode = uint64_t(info.st_ino);
    id.size = int64_t(info.st_size);
    id.modifiedNs = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return id;
}

void CDocVnx::RememberDisk(const FileIdentity& identity) {
    m_diskPath = m_pathName;
    m_disk = identity;
}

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
    // Under the lock no writer of ours can replace the file until the change is saved, so
    // what is read here is what the change is made on.
    if (!SyncWithDisk(false)) {
        EndChange(taken);
        return -1;
    }
    return taken;
}

void CDocVnx::EndChange(int taken) {
    for (; taken > 0 && !m_locks.empty(); --taken) m_locks.pop_back();
}

bool CDocVnx::SyncWithDisk(bool quiet) {
    // A path chosen just now (a new name) has no file of ours yet: the user chose to put the
    // archive there, over whatever is there.
    if (m_pathName.empty() || m_diskPath != m_pathName) return true;
    const FileIdentity now = IdentityOf(m_pathName);
    // A file that has gone is written again from what the document has: nothing else of
    // these parts is left anywhere.
    if (now == m_disk || !now.exists || (now.size == 0 && LockedFresh(m_pathName))) return true;
    return ReadAgain(quiet);
}

bool CDocVnx::ReadAgain(bool quiet) {
    const std::string path = m_pathName;
    // Taken before the read: a file replaced while it is read then differs at the next look.
    const FileIdentity before = IdentityOf(path);
    {
        WaitCursor wait(m_status);
        SetStatus(docvnx::kReadingAgain, path);
        CVnxArchive fresh;
        fresh.ResetScene();
        const int r = fresh.OpenArchive(path);
        if (r != kVnxOk) {
            const Status why = r == kVnxSkippedData
                                   ? Status::Unsupported("holds objects this program does not keep")
                                   : fresh.LastStatus();
            if (quiet) {
                m_note = path + docvnx::kCannotReadAgain + Reason(why);
                ClearStatus();
                return false;
            }
            ClearStatus();
            if (onFailure) onFailure(path, why);
            if (r == kVnxSkippedData)
                m_prompter.Show({MessageIcon::kWarning,
                                 path + "\n\n" + docvnx::kForeignDataAppeared, Reason(why)});
            else
                ShowArchiveError(r, &path, false, why);
            return false;
        }
        m_archive.Swap(fresh);
        // The model read before goes here, and with it the links of its objects: the changes
        // made again below put kept mesh objects into the new model only after that.
    }
    RememberDisk(before);
    ++m_readsAgain;
    for (Step& step : m_unsaved) {
        if (step.rename)
            (void)m_archive.RenamePart(step.from, step.to);  // a name taken meanwhile stays so
        else
            step.parts = step.putIn ? PutBack(step.parts) : TakeOut(step.parts);
    }
    m_note = path + docvnx::kReadAgain;
    ClearStatus();
    UpdateAllViews(kHintAll);
    return true;
}

CDocVnx::Reload CDocVnx::ReloadIfChanged() {
    if (m_busy > 0) return Reload::kBusy;
    if (m_pathName.empty() || m_diskPath != m_pathName) return Reload::kUnchanged;
    const FileIdentity now = IdentityOf(m_pathName);
    // An empty file is an archive another program has only begun to make (see MFileLock).
    if (now == m_disk || !now.exists || now.size == 0) return Reload::kUnchanged;
    BusyScope busy(*this);
    // Replacements are renamed into place whole, so no lock is needed to read one; the next
    // change checks again under the lock.
    return ReadAgain(true) ? Reload::kReloaded : Reload::kFailed;
}

void CDocVnx::ShowFailure(int code, const std::string& path, bool ask, bool* goOn) {
    const Status why = m_archive.LastStatus();
    if (onFailure) onFailure(path, why);
    const bool c = ShowArchiveError(code, &path, ask, why);
    if (goOn) *goOn = c;
}

void CDocVnx::SetStatus(std::string_view prefix, const std::string& path) {
    if (m_status) m_status->SetStatusText(std::string(prefix) + path);
}

void CDocVnx::ClearStatus() {
    if (m_status) m_status->SetStatusText(m_note);
}

bool CDocVnx::OnNewDocument() {
    m_pathName.clear();
    DeleteContents();
    m_modified = false;
    m_archive.ResetScene();
    return true;
}

bool CDocVnx::OnOpenDocument(const std::string& path) {
    BusyScope busy(*this);
    m_cancelled = false;
    if (!IsArchivePath(path)) {
        ShowArchiveError(kVnxUnsupportedFile, &path, false,
                         Status::Unsupported("the name does not end in .vnx"));
        return false;
    }
    CancelOffer cancel(*this);
    Status why;
    // An empty file under our lock is a new archive being made, by this document or by one
    // that was killed before it wrote anything.
    const PathState state = LockedFresh(path) ? PathState::kMissing : ProbePath(path, &why);
    FileIdentity before;
    int r = kVnxOk;
    std::optional<WaitCursor> wait;
    if (state == PathState::kPresent && cancel.Offered()) {
        // Read beside the document, which stays as it is until the read is done and not
        // called off.
        wait.emplace(m_status);
        SetStatus("Opening ", path);
        before = IdentityOf(path);
        CVnxArchive fresh;
        fresh.ResetScene();
        r = fresh.OpenArchive(path);
        if (cancel.Requested()) {
            NoteCancelled(docvnx::kOpeningCancelled, path);
            return false;
        }
        DeleteContents();
        m_archive.Swap(fresh);
    } else {
        DeleteContents();
        m_archive.ResetScene();
        switch (state) {
            case PathState::kMissing:
                m_pathName = path;
                m_modified = false;
                RememberDisk(FileIdentity{});
                return true;
            case PathState::kUnreadable:
                ShowArchiveError(kVnxFileAccess, &path, false, why);
                return false;
            case PathState::kPresent:
                break;
        }
        wait.emplace(m_status);
        SetStatus("Opening ", path);
        before = IdentityOf(path);
        r = m_archive.OpenArchive(path);
    }
    if (r == kVnxSkippedData) {
        const std::string text =
            docvnx::Format(docvnx::kNonMeshData, path) + docvnx::kNonMeshDataContinuation;
        // The file must not be written over: what was skipped would be lost with it. The
        // name dialog proposes the file's own name to start from.
        const std::string previous = m_pathName;
        m_pathName = path;
        const bool saved = m_prompter.Ask({MessageIcon::kWarning, text, {}}) && SaveUnderNewName();
        if (!saved) m_pathName = previous;
        ClearStatus();
        return saved;
    }
    if (r < 0) {
        ShowFailure(r, path, false, nullptr);
        ClearStatus();
        return m_offerSalvage && r == kVnxFileAccess && OfferSalvage(path);
    }
    if (m_archive.Parts().empty()) m_prompter.Show({MessageIcon::kWarning, docvnx::kNoStlData, {}});
    ClearStatus();
    m_pathName = path;
    m_modified = false;
    RememberDisk(before);
    return true;
}

bool CDocVnx::OfferSalvage(const std::string& path) {
    const VnxSalvage salvage = SalvageVnxFile(path);
    if (!salvage.status.ok() || !salvage.recovered.damaged || salvage.parts.empty()) return false;
    const std::filesystem::path file(path);
    const std::string text =
        file.filename().string() + " is damaged: " + std::to_string(salvage.parts.size()) + " of " +
        std::to_string(salvage.total) + (salvage.total == 1 ? " part" : " parts") +
        " can be recovered. Save them in a new archive?";
    if (!m_prompter.Ask({MessageIcon::kQuestion, text, DescribeDamage(salvage)})) return false;
    const std::string suggested =
        (file.parent_path() / (file.stem().string() + " (recovered).vnx")).string();
    for (;;) {
        const std::string name = AskArchiveName(true, suggested, true);
        if (name.empty()) return false;
        const Status written = WriteSalvagedArchive(salvage, path, name);
        if (written.ok()) return OnOpenDocument(name);
        m_prompter.Show(
            {MessageIcon::kCritical, docvnx::kCannotSave, std::string(written.message())});
    }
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
        m_prompter.Show({MessageIcon::kCritical, docvnx::kCannotSave, {}});
    }
}

bool CDocVnx::SaveDocument() {
    if (!m_modified) return true;
    BusyScope busy(*this);
    const int taken = BeginChange();
    if (taken < 0) return false;
    WaitCursor wait(m_status);
    SetStatus("Saving ", m_pathName);
    const int r = m_archive.SaveArchive(m_pathName);
    // Still under the lock: this is the file the next change must find there.
    if (r == kVnxOk) RememberDisk(IdentityOf(m_pathName));
    EndChange(taken);
    if (r != kVnxOk) {
        ShowFailure(r, m_pathName, false, nullptr);
        ClearStatus();
        return false;
    }
    m_modified = false;
    m_unsaved.clear();
    ClearStatus();
    return true;
}

std::vector<const MDynBase*> CDocVnx::MeshObjects() const {
    std::vector<const MDynBase*> meshes;
    for (const MDynPtr<MDynBase>& o : m_archive.DataObjects())
        if (archive::detail::IsExactly<IVSTLData>(o.Get())) meshes.push_back(o.Get());
    return meshes;
}

std::vector<CDocVnx::KeptPart> CDocVnx::PartsNotIn(
    const std::vector<const MDynBase*>& before) const {
    const std::unordered_set<const MDynBase*> old(before.begin(), before.end());
    std::vector<KeptPart> parts;
    for (const MDynPtr<MDynBase>& o : m_archive.DataObjects()) {
        if (!archive::detail::IsExactly<IVSTLData>(o.Get()) || old.count(o.Get())) continue;
        MDynPtr<IVSTLData> mesh = MDynPtrCast<IVSTLData>(o);
        parts.push_back({std::string(mesh->Name().View()), mesh});
    }
    return parts;
}

std::vector<CDocVnx::KeptPart> CDocVnx::TakeOut(const std::vector<KeptPart>& parts) {
    std::vector<KeptPart> taken;
    for (const KeptPart& part : parts) {
        const int entry = m_archive.FindPart(part.name);
        const int at = m_archive.FindMeshObject(part.name);
        // Another program may have taken it out already: then there is nothing left to do.
        if (entry < 0 || at < 0) continue;
        MDynPtr<IVSTLData> mesh = MDynPtrCast<IVSTLData>(m_archive.DataObjects()[size_t(at)]);
        if (m_archive.RemovePart(part.name) != kVnxOk) continue;
        m_archive.MarkForRemoval(size_t(entry));
        m_archive.DropMarkedEntries();
        taken.push_back({part.name, std::move(mesh)});
    }
    return taken;
}

std::vector<CDocVnx::KeptPart> CDocVnx::PutBack(const std::vector<KeptPart>& parts) {
    std::vector<KeptPart> put;
    for (const KeptPart& part : parts) {
        if (!part.mesh || m_archive.AddMeshPart(part.mesh) != kVnxOk) continue;
        // The name may have had to change: a part of that name came in meanwhile.
        put.push_back({std::string(part.mesh->Name().View()), part.mesh});
    }
    return put;
}

void CDocVnx::Commit(Step step) {
    m_unsaved.push_back(step);
    m_undo.push_back(std::move(step));
    m_redo.clear();
}

void CDocVnx::ForgetHistory() {
    m_undo.clear();
    m_redo.clear();
    m_unsaved.clear();
}

bool CDocVnx::Undo() { return StepThroughHistory(m_undo, m_redo, true); }

bool CDocVnx::Redo() { return StepThroughHistory(m_redo, m_undo, false); }

bool CDocVnx::StepThroughHistory(std::vector<Step>& from, std::vector<Step>& to, bool undo) {
    if (from.empty()) return false;
    BusyScope busy(*this);
    const int taken = BeginChange();
    if (taken < 0) return false;
    WaitCursor wait(m_status);
    Step step = std::move(from.back());
    from.pop_back();
    if (step.rename) {
        const std::string& was = undo ? step.to : step.from;
        const std::string& now = undo ? step.from : step.to;
        const bool renamed = RenameInModel(was, now).ok();
        if (renamed) {
            m_unsaved.push_back(Step::Renaming(was, now));
            to.push_back(std::move(step));
            m_modified = true;
            SaveDocument();
        }
        EndChange(taken);
        if (renamed) UpdateAllViews(kHintFilesAdded);
        return renamed;
    }
    // Taking back an addition and making a removal again take parts out; the other two put
    // kept parts back in.
    const bool takeOut = step.putIn == undo;
    Step done{!takeOut, takeOut ? TakeOut(step.parts) : PutBack(step.parts)};
    // Parts another program took out already leave nothing to take back.
    const bool changed = !done.parts.empty();
    if (changed) {
        step.parts = done.parts;
        to.push_back(std::move(step));
        m_unsaved.push_back(std::move(done));
        m_modified = true;
        SaveDocument();
    }
    EndChange(taken);
    if (changed) UpdateAllViews(takeOut ? kHintPartsRemoved : kHintFilesAdded);
    return changed;
}

CDocVnx::Step::Step(bool in, std::vector<KeptPart> kept) : putIn(in), parts(std::move(kept)) {}

CDocVnx::Step CDocVnx::Step::Renaming(std::string from, std::string to) {
    Step step(true, {});
    step.rename = true;
    step.from = std::move(from);
    step.to = std::move(to);
    return step;
}

Status CDocVnx::RenameInModel(const std::string& from, const std::string& to) {
    const int at = m_archive.FindMeshObject(from);
    const MDynBase* mesh = at < 0 ? nullptr : m_archive.DataObjects()[size_t(at)].Get();
    if (Status s = m_archive.RenamePart(from, to); !s.ok()) return s;
    // Taking back an addition takes its parts out by name: the one renamed goes by its new one.
    for (std::vector<Step>* history : {&m_undo, &m_redo, &m_unsaved})
        for (Step& step : *history)
            for (KeptPart& part : step.parts)
                if (part.mesh.Get() == mesh) part.name = to;
    return Status::Ok();
}

Status CDocVnx::RenamePart(const std::string& from, const std::string& to) {
    if (m_archive.FindPart(from) < 0) return Status::NotFound("no part of that name");
    if (Status s = m_archive.CheckNewPartName(from, to); !s.ok()) return s;
    BusyScope busy(*this);
    const int taken = BeginChange();
    if (taken < 0) return Status::IoError("the archive cannot be changed now");
    // What was read again under the lock may have neither name free any more.
    Status s = RenameInModel(from, to);
    if (s.ok()) {
        Commit(Step::Renaming(from, to));
        m_modified = true;
        if (SaveDocument()) {
            m_note = "Renamed " + from + " to " + to;
            ClearStatus();
        }
    }
    EndChange(taken);
    if (s.ok()) UpdateAllViews(kHintFilesAdded);
    return s;
}

bool CDocVnx::ConfirmRemoval(const std::vector<size_t>& indices, const std::string& note) {
    if (indices.empty()) return false;
    const std::vector<PartEntry>& parts = m_archive.Parts();
    std::vector<std::string> names;
    for (size_t i : indices) names.push_back(i < parts.size() ? parts[i].name : std::string());
    // A part is named as the list shows it; a long list is counted, with its first names.
    const auto named = [&](size_t k) { return names[k].empty() ? "<no name>" : names[k]; };
    std::string what;
    if (names.size() <= kNamedRemovals) {
        for (size_t k = 0; k < names.size(); ++k)
            what += (k == 0 ? "" : k + 1 == names.size() ? " and " : ", ") + named(k);
    } else {
        what = std::to_string(names.size()) + " parts (";
        for (size_t k = 0; k < 3; ++k) what += named(k) + ", ";
        what += "\u2026)";
    }
    BusyScope busy(*this);
    return m_prompter.Ask(
        {MessageIcon::kQuestion, "Remove " + what + " from " + GetTitle() + "?", note});
}

void CDocVnx::AddFilesCommand() {
    std::string folder =
        m_settings ? m_settings->GetString(settings_key::kLastAddFolder, "") : std::string();
    BusyScope busy(*this);
    const std::vector<std::string> files = m_prompter.AskFilesToAdd(docvnx::kAddFilter, folder);
    if (m_settings) m_settings->SetString(settings_key::kLastAddFolder, folder);
    if (files.empty()) return;
    WaitCursor wait(m_status);
    AddFiles(files);
}

void CDocVnx::TellLeftOut(const std::string& path, const CVnxArchive::LeftOutFacets& left,
                          size_t* files) {
    static_assert(StlGridScale == 10000, "the texts name the grid");
    std::string said;
    const auto tell = [&](uint32_t count, const char* one, const char* many) {
        if (count == 0) return;
        const std::string line =
            path + ": " + docvnx::Format(count == 1 ? one : many, FormatGroupedNumber(count, 0));
        if (m_status && m_status->Notice(line)) return;
        said += (said.empty() ? "" : "; ") + line;
    };
    tell(left.collapsed, docvnx::kFacetCollapses, docvnx::kFacetsCollapse);
    tell(left.repeated, docvnx::kFacetRepeats, docvnx::kFacetsRepeat);
    if (said.empty()) return;
    // The status line holds one file's news; of several, how many there were.
    m_note =
        ++*files == 1 ? said : docvnx::Format(docvnx::kFilesLostFacets, std::to_string(*files));
}

bool CDocVnx::ReadFiles(CVnxArchive& model, const std::vector<std::string>& paths,
                        const CancelOffer& cancel, bool* ok) {
    // One bar for the whole batch, each file a step of it, where the user watches it.
    std::optional<MProgressPhase> batch;
    if (cancel.Offered() && paths.size() > 1) batch.emplace(0.0, double(paths.size()));
    size_t lostFacets = 0;  // files of the batch that lost facets on the way in
    // The STL files are read and coded a round ahead, several at a time.
    model.PrepareStl(paths);
    for (size_t i = 0; i < paths.size(); ++i) {
        if (cancel.Requested()) return false;
        const std::string& path = paths[i];
        SetStatus("Adding ", path);
        int r = kVnxUnsupportedFile;
        Status why = Status::Unsupported("neither a mesh file nor a vnx file name");
        if (IsImportable(path)) {
            r = model.AddStl(path);
            why = model.LastStatus();
            if (r >= 0) TellLeftOut(path, model.LastAddLeftOut(), &lostFacets);
        } else if (IsArchivePath(path)) {
            r = model.OpenArchive(path);
            why = model.LastStatus();
            if (r == kVnxSkippedData) {
                m_prompter.Show(
                    {MessageIcon::kWarning, docvnx::Format(docvnx::kNonMeshData, path), {}});
                r = kVnxOk;
            }
        }
        if (r < 0) {
            *ok = false;
            if (onFailure) onFailure(path, why);
            const bool goOn = ShowArchiveError(r, &path, i + 1 < paths.size(), why);
            ClearStatus();
            if (!goOn) break;
        }
        ClearStatus();
        if (batch) ProgressStep(1.0);
    }
    return !cancel.Requested();
}

void CDocVnx::MoveParts(CVnxArchive& scratch) {
    // In the order they were read (the list is sorted by name), so that names made unique
    // come out as reading the files into the document itself makes them.
    std::vector<MDynPtr<IVSTLData>> meshes;
    for (const MDynPtr<MDynBase>& o : scratch.DataObjects())
        if (archive::detail::IsExactly<IVSTLData>(o.Get()))
            meshes.push_back(MDynPtrCast<IVSTLData>(o));
    for (const MDynPtr<IVSTLData>& mesh : meshes) {
        if (scratch.RemovePart(mesh->Name().View()) != kVnxOk) continue;
        (void)m_archive.AddMeshPart(mesh);  // a part read keeps its coded mesh
    }
}

bool CDocVnx::AddFiles(const std::vector<std::string>& paths) {
    BusyScope busy(*this);
    m_cancelled = false;
    const int taken = BeginChange();
    if (taken < 0) return false;
    CancelOffer cancel(*this);
    bool ok = true;
    const size_t count = m_archive.Parts().size();
    const std::vector<const MDynBase*> before = MeshObjects();
    if (cancel.Offered()) {
        // Read beside the document, so that Cancel has nothing to take back: the parts join
        // the document only once every file is read.
        CVnxArchive scratch;
        scratch.ResetScene();
        if (!ReadFiles(scratch, paths, cancel, &ok)) {
            EndChange(taken);
            NoteCancelled(docvnx::kAddingCancelled, GetTitle());
            return false;
        }
        MoveParts(scratch);
    } else {
        (void)ReadFiles(m_archive, paths, cancel, &ok);
    }
    std::vector<KeptPart> added = PartsNotIn(before);
    if (m_archive.Parts().size() != count || !added.empty()) {
        if (!added.empty()) Commit({true, std::move(added)});
        m_modified = true;
        const bool saved = SaveDocument();
        UpdateAllViews(kHintFilesAdded);
        // About a file that now exists: after a failed save there is nothing to load.
        if (saved && m_archive.TotalTriangles() > docvnx::kMemoryWarningTriangles &&
            (!m_settings || m_settings->GetNumber(settings_key::kShowMemoryWarning, 1) != 0))
            if (m_prompter.ShowSilenceable(
                    {MessageIcon::kWarning,
                     docvnx::Format(docvnx::kMemoryWarning, m_archive.FormatMemoryEstimate()),
                     {}}) &&
                m_settings)
                m_settings->SetNumber(settings_key::kShowMemoryWarning, 0);
    }
    EndChange(taken);
    return ok;
}

namespace {

// The part's mesh as the bytes of a file in `form`, as trivault-cli extract writes it.
Status PartFileBytes(CVnxArchive& model, const std::string& name, MMeshOutForm form,
                     std::vector<uint8_t>* bytes) {
    const int at = model.FindMeshObject(name);
    auto* mesh = at < 0 ? nullptr : MDynCast<IVSTLData>(model.DataObjects()[size_t(at)].Get());
    if (!mesh) return Status::NotFound("no mesh object of this name in the archive");
    const bool wasLoaded = mesh->IsLoaded();
    if (!mesh->LoadMesh()) return mesh->LastStatus();
    MMemFile stream;
    stream.Reset(84 + 50 * int64_t(mesh->MeshStore().FacetCount()));
    WriteMesh(stream, mesh->MeshStore(), form, name);
    // A part that something shows stays decoded for it.
    if (!wasLoaded) mesh->UnloadMesh();
    bytes->assign(stream.Bytes().begin(), stream.Bytes().end());
    return Status::Ok();
}

}  // namespace

CDocVnx::ExtractResult CDocVnx::ExtractParts(const std::vector<size_t>& indices,
                                             const std::string& folder, bool ask,
                                             MMeshOutForm form) {
    BusyScope busy(*this);
    m_cancelled = false;
    ExtractResult result;
    if (indices.empty()) return result;
    archive::OutputFolder out;
    if (Status s = out.Open(folder); !s.ok()) {
        ReportFailure(kVnxFileAccess, folder, s);
        result.failed = indices.size();
        return result;
    }
    CancelOffer cancel(*this);
    WaitCursor wait(m_status);
    MProgressPhase phase(0.0, double(indices.size()));
    archive::PartFileNamer namer(MeshOutExtension(form));
    std::optional<bool> forAll;  // Yes to All or No to All
    const std::vector<PartEntry>& parts = m_archive.Parts();
    for (size_t k = 0; k < indices.size() && !result.cancelled; ++k) {
        if (cancel.Requested()) {
            result.cancelled = true;
            break;
        }
        if (indices[k] >= parts.size()) continue;
        const std::string name = parts[indices[k]].name;
        const std::string file = namer.Next(name);
        SetStatus(docvnx::kExtracting, name);
        std::vector<uint8_t> bytes;
        Status s = PartFileBytes(m_archive, name, form, &bytes);
        std::string failedPath = name;
        if (s.ok()) {
            failedPath = out.PathOf(file);
            s = out.WriteFile(file, bytes, false);
            // The one refusal of that code: the file is there.
            if (s.code() == StatusCode::InvalidArgument) {
                bool replace = forAll.value_or(false);
                if (!forAll && ask) {
                    const Message question{MessageIcon::kQuestion,
                                           docvnx::Format(docvnx::kReplaceFile, out.PathOf(file)),
                                           {}};
                    switch (m_prompter.AskForEach(question)) {
                        case Choice::kYesToAll:
                            forAll = true;
                            [[fallthrough]];
                        case Choice::kYes:
                            replace = true;
                            break;
                        case Choice::kNoToAll:
                            forAll = false;
                            break;
                        case Choice::kNo:
                            break;
                        case Choice::kCancel:
                            result.cancelled = true;
                            continue;
                    }
                }
                if (!replace) {
                    ++result.skipped;
                    ProgressStep(1.0);
                    continue;
                }
                s = out.WriteFile(file, bytes, true);
            }
        }
        if (!s.ok()) {
            ++result.failed;
            if (onFailure) onFailure(failedPath, s);
            if (!ShowArchiveError(kVnxFileAccess, &failedPath, ask && k + 1 < indices.size(), s))
                break;
        } else {
            result.written.push_back(out.PathOf(file));
        }
        ProgressStep(1.0);
    }
    if (result.cancelled) {
        NoteCancelled(docvnx::kExtractingCancelled, std::to_string(result.written.size()) + " of " +
                                                        std::to_string(indices.size()) +
                                                        " parts were written");
        return result;
    }
    m_note = std::to_string(result.written.size()) +
             (result.written.size() == 1 ? " part written into " : " parts written into ") + folder;
    // What was left as it was is said too: the user may expect to find those files new.
    if (result.skipped > 0)
        m_note += ", " + std::to_string(result.skipped) + " skipped (already there)";
    ClearStatus();
    return result;
}

void CDocVnx::MarkForRemoval(size_t index) { m_archive.MarkForRemoval(index); }

void CDocVnx::RemoveMarkedParts() {
    BusyScope busy(*this);
    // By name: when another program changed the archive, the parts are found again in what
    // is read from it, and those it took out already are simply gone.
    std::vector<std::string> marked;
    for (const PartEntry& part : m_archive.Parts())
        if (part.marked) marked.push_back(part.name);
    const uint64_t readsBefore = m_readsAgain;
    const int taken = BeginChange();
    if (taken < 0) return;
    if (m_readsAgain != readsBefore)
        for (const std::string& name : marked)
            if (const int i = m_archive.FindPart(name); i >= 0) m_archive.MarkForRemoval(size_t(i));
    WaitCursor wait(m_status);
    Step removed{false, {}};
    const std::vector<PartEntry>& parts = m_archive.Parts();
    for (size_t i = 0; i < parts.size(); ++i) {
        if (!parts[i].marked) continue;
        const std::string name = parts[i].name;
        const int at = m_archive.FindMeshObject(name);
        MDynPtr<IVSTLData> mesh = at < 0
                                      ? MDynPtr<IVSTLData>()
                                      : MDynPtrCast<IVSTLData>(m_archive.DataObjects()[size_t(at)]);
        const int r = m_archive.RemovePart(name);
        if (r < 0) {
            bool goOn = true;
            ShowFailure(r, name, i + 1 < parts.size(), &goOn);
            if (!goOn) break;
            continue;
        }
        removed.parts.push_back({name, std::move(mesh)});
    }
    m_archive.DropMarkedEntries();
    if (!removed.parts.empty()) Commit(std::move(removed));
    m_modified = true;
    SaveDocument();
    EndChange(taken);
    UpdateAllViews(kHintPartsRemoved);
}

std::string CDocVnx::AskArchiveName(bool isNew, const std::string& initial, bool strict) {
    std::string folder =
        m_settings ? m_settings->GetString(settings_key::kLastOpenFolder, "") : std::string();
    ArchiveNameRequest request;
    request.isNew = isNew;
    request.initialName = isNew ? initial : std::string();
    request.strict = strict;
    request.title = isNew ? docvnx::kNewFileTitle : "";
    request.filter = docvnx::kArchiveFilter;
    const std::optional<std::string> name = m_prompter.AskArchiveName(request, folder);
    if (m_settings) m_settings->SetString(settings_key::kLastOpenFolder, folder);
    return name.value_or(std::string());
}

void CDocVnx::DeleteContents() {
    m_archive.ClearArchive();
    // The history and the file it was read from belong to the contents.
    ForgetHistory();
    m_diskPath.clear();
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

// A list, so that entries stay where they are while a notification walks them and a listener
// adds another. An entry unsubscribed during a notification is only marked: its listener may be
// the one running, and is released when the outermost notification ends.
struct CDocVnx::Listeners {
    struct Entry {
        uint64_t id;
        UpdateListener call;
        bool removed = false;
    };
    std::list<Entry> entries;
    uint64_t lastId = 0;
    int notifying = 0;

    void Remove(uint64_t id) {
        const auto it = std::find_if(entries.begin(), entries.end(),
                                     [id](const Entry& e) { return e.id == id; });
        if (it == entries.end()) return;
        if (notifying > 0)
            it->removed = true;
        else
            entries.erase(it);
    }
};

CDocVnx::ListenerToken CDocVnx::AddUpdateListener(UpdateListener listener) {
    const uint64_t id = ++m_listeners->lastId;
    m_listeners->entries.push_back({id, std::move(listener)});
    return ListenerToken(m_listeners, id);
}

void CDocVnx::UpdateAllViews(int hint) {
    // Held for the walk: a listener may end the document itself.
    const std::shared_ptr<Listeners> listeners = m_listeners;
    const uint64_t last = listeners->lastId;
    ++listeners->notifying;
    for (Listeners::Entry& entry : listeners->entries) {
        if (entry.id > last) break;
        if (!entry.removed) entry.call(hint);
    }
    if (--listeners->notifying == 0)
        listeners->entries.remove_if([](const Listeners::Entry& e) { return e.removed; });
}

CDocVnx::ListenerToken::ListenerToken(ListenerToken&& other) noexcept
    : m_listeners(std::move(other.m_listeners)), m_id(std::exchange(other.m_id, 0)) {}

CDocVnx::ListenerToken& CDocVnx::ListenerToken::operator=(ListenerToken&& other) noexcept {
    if (this != &other) {
        Reset();
        m_listeners = std::move(other.m_listeners);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void CDocVnx::ListenerToken::Reset() {
    if (const std::shared_ptr<Listeners> listeners = m_listeners.lock()) listeners->Remove(m_id);
    m_listeners.reset();
    m_id = 0;
}

bool CDocVnx::ListenerToken::Subscribed() const { return m_id != 0 && !m_listeners.expired(); }
