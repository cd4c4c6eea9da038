#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/CVnxArchive.h"
#include "docmodel/MDynPtr.h"
#include "foundation/MFileLock.h"
#include "mesh/MMeshFormat.h"

class IVSTLData;
class Prompter;
class Settings;
class StatusSink;
class Status;

// The document: one archive model and what the user sees of its operations. There is no save
// command: after every change the archive file is written at once, so the file on disk always
// matches the part list. Everything shown or asked goes through the prompter, the status sink
// and the settings given to the constructor, which must outlive the document.
//
// Other programs may change the archive too. The document remembers the file it last read or
// wrote (device, inode, size, modification time); every change checks it under the archive's
// writer lock and, when another program has replaced the file since, reads it again and makes
// the user's change on what is there now, so no change of theirs is written over unseen.
// Additions and removals are kept as a history of the session (the removed parts' coded
// meshes with them), so that each can be taken back and made again without reading any file.
class CDocVnx {
public:
    // Hints sent to the listeners (the parts list) after a change.
    enum UpdateHint : int {
        kHintAll = 0,
        kHintPartsRemoved = 1,
        kHintEmptied = 2,
        kHintFilesAdded = 3,
    };
    using UpdateListener = std::function<void(int hint)>;
    class ListenerToken;
    // Told why a file failed (for a reader who wants more than the message box says), just
    // before the message is shown.
    using FailureListener = std::function<void(const std::string& path, const Status& why)>;

    // `status` and `settings` may be null (no status line; settings not kept).
    CDocVnx(Prompter& prompter, StatusSink* status, Settings* settings);
    ~CDocVnx();
    CDocVnx(const CDocVnx&) = delete;
    CDocVnx& operator=(const CDocVnx&) = delete;

    // The message of an archive result code; empty for 0, 1 and codes without one.
    static std::string ArchiveMessage(int code);

    // Reports a failure: the code's message, after `path` and a blank line when one is given.
    // With `ask`, asks whether to go on with the remaining files and returns the answer;
    // otherwise informs and returns true. Code 0 shows nothing and returns true.
    bool ShowArchiveError(int code, const std::string* path, bool ask);

    // A new untitled document with an empty scene. Always true.
    bool OnNewDocument();
    // Opens the archive at `path` (a name ending in ".vnx"). A file that does not exist gives
    // an empty document that takes the path; the first save creates the file. Where the status
    // sink offers a Cancel, the archive is read beside the document, which it replaces only
    // once it is read: Cancel keeps the document as it was (false, and WasCancelled).
    bool OnOpenDocument(const std::string& path);
    // Whether an archive that fails to open as damaged makes the document say how many of its
    // parts can be recovered and offer to save those under a new name (then opened instead):
    // on by default; the command line, which has a command of its own for it, turns it off.
    void SetOfferSalvage(bool offer) { m_offerSalvage = offer; }
    // Whether the last AddFiles, OnOpenDocument or ExtractParts ended by the user's Cancel.
    bool WasCancelled() const { return m_cancelled; }
    // Writes the archive when the document is modified; true when nothing needed writing or
    // the write succeeded. A failure is shown and keeps the modified flag.
    bool SaveDocument();
    // The add-files button: asks for files and adds them.
    void AddFilesCommand();
    // Adds STL files as parts and merges VNX files, then saves once; true when no file failed
    // (and the user did not cancel).
    //
    // Where the status sink offers a Cancel (the desktop program), the files are read into a
    // model of their own and their parts moved into the document's only once every file is
    // read: Cancel, noticed between two files, then drops what was read, the archive file and
    // the document stay as they were, and the status line says so.
    bool AddFiles(const std::vector<std::string>& paths);
    void MarkForRemoval(size_t index);
    // Removes every marked part from the model and the list, then saves.
    void RemoveMarkedParts();
    // What ExtractParts did.
    struct ExtractResult {
        std::vector<std::string> written;  // the files, in the order of the parts
        size_t skipped = 0;                // parts whose file was there and not replaced
        size_t failed = 0;                 // parts that could not be decoded or written (shown)
        bool cancelled = false;            // the user stopped it (the files written stay)
    };
    // Writes the parts at `indices` of the part list as binary STL files into `folder` (made
    // when missing), named as trivault-cli extract names them (archive::PartFileNamer) and with
    // the same bytes. A file that is there already is replaced only when the user says so:
    // asked for each (Yes, No, Yes to All, No to All, Cancel), or never when `ask` is false.
    // Each file is written whole or not at all; the archive is only read. Cancel (the status
    // sink's, or the question's) is noticed between two parts.
    ExtractResult ExtractParts(const std::vector<size_t>& indices, const std::string& folder,
                               bool ask = true, MMeshOutForm form = MMeshOutForm::kStlBinary);
    // Asks once whether to remove the parts at `indices` of the part list, naming them
    // ("Remove gear, bracket and open_box from a.vnx?"; beyond kNamedRemovals, "Remove 12
    // parts (gear, bracket, open_box, ...) from a.vnx?"), with `note` (what the caller wants
    // the user to know about the choice of parts) below; true for yes. False without asking
    // for none.
    static constexpr size_t kNamedRemovals = 5;
    bool ConfirmRemoval(const std::vector<size_t>& indices, const std::string& note = {});

    // Gives the part named `from` the name `to` and saves once; the change can be taken back
    // like an addition or a removal. The status of a refusal (no such part, a name that is
    // empty or another part's, compared without case) is given back and shown nowhere: the
    // caller says it where the name was asked for. A failure to save is shown as for any change.
    Status RenamePart(const std::string& from, const std::string& to);

    // Takes back the last addition or removal of this session that is not taken back yet, or
    // makes again the last one taken back; each is one save. A removal comes back from the
    // coded meshes the history keeps; an addition is taken out by the names it gave its
    // parts. False when there is nothing to take back or make again, or the change could not
    // start (shown). Opening, creating or closing an archive ends the session's history.
    bool Undo();
    bool Redo();
    bool CanUndo() const { return !m_undo.empty(); }
    bool CanRedo() const { return !m_redo.empty(); }

    // Reads the archive again when another program has replaced it since this document last
    // read or wrote it; the views are told (hint 0) and the status line says so. A file that
    // has gone is kept as the document has it (the next save writes it again). Changes of
    // this document not saved yet (after a failed save) are made again on what was read.
    // Nothing is shown in a box: a file that cannot be read is said on the status line, and
    // the next change reports it. Refused (kBusy) while an operation of the document is under
    // way (a question on screen runs the event loop).
    enum class Reload { kUnchanged, kReloaded, kFailed, kBusy };
    Reload ReloadIfChanged();
    // Whether an operation of the document is under way.
    bool IsBusy() const { return m_busy > 0; }
    // The chosen full path, or empty when the user cancels.
    std::string AskArchiveName(bool isNew, const std::string& initial, bool strict);
    // Empties the model and tells the listeners (hint 2).
    void DeleteContents();
    // Closing keeps nothing; `onClose` runs first (the main window stores its placement).
    void OnCloseDocument();

    const std::string& GetPathName() const { return m_pathName; }
    void SetPathName(const std::string& path) { m_pathName = path; }
    // The file name of the path, or "Untitled".
    std::string GetTitle() const;
    bool IsModified() const { return m_modified; }
    void SetModifiedFlag(bool modified) { m_modified = modified; }
    // The add-files and close commands are enabled exactly when the document has a path.
    bool CanAddFiles() const { return !m_pathName.empty(); }
    bool CanClose() const { return !m_pathName.empty(); }

    CVnxArchive& Archive() { return m_archive; }
    const CVnxArchive& Archive() const { return m_archive; }

    // Calls `listener` with the hint of every update until the returned token is reset or
    // destroyed. Drop the token and the listener is gone at once.
    [[nodiscard]] ListenerToken AddUpdateListener(UpdateListener listener);
    void UpdateAllViews(int hint);

    // The archive's writer lock (MFileLock). Every change the document makes (adding,
    // removing, saving) holds it from before the change until the new file is in place, and
    // refuses to start on a read-only archive. A caller whose change spans several calls (the
    // command line opens, adds, then saves) takes it first with LockArchive and keeps it until
    // UnlockArchive or the document goes. False (after telling why) when it cannot be had.
    bool LockArchive(const std::string& path);
    void UnlockArchive();
    // Whether the document holds the lock of `path` and the file was empty when it was taken:
    // the archive is a new one (see MFileLock::Fresh).
    bool LockedFresh(const std::string& path) const;

    FailureListener onFailure;
    std::function<void()> onClose;
    // Asked when another program holds the archive's lock; `holder` is its process id or 0.
    // True waits for it, false gives the change up. Unset: the status line says so and the
    // document waits.
    std::function<bool(const std::string& path, int holder)> onLockBusy;

private:
    // What a file on disk is, as far as telling it from a replacement goes.
    struct FileIdentity {
        bool exists = false;
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t size = 0;
        int64_t modifiedNs = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    static FileIdentity IdentityOf(const std::string& path);
    // A part that an addition put in or a removal took out: its name then, and its mesh
    // object with the coded mesh.
    struct KeptPart {
        std::string name;
        MDynPtr<IVSTLData> mesh;
    };
    // One change of the part list: parts put in (an addition) or taken out (a removal), or
    // one part's name changed (`from` to `to`; no parts).
    struct Step {
        Step(bool in, std::vector<KeptPart> kept);
        static Step Renaming(std::string from, std::string to);
        bool putIn = true;
        std::vector<KeptPart> parts;
        bool rename = false;
        std::string from, to;
    };
    // Offers the status sink's Cancel for the scope of a long operation (the outermost one).
    class CancelOffer {
    public:
        explicit CancelOffer(CDocVnx& doc);
        ~CancelOffer();
        CancelOffer(const CancelOffer&) = delete;
        CancelOffer& operator=(const CancelOffer&) = delete;
        // Whether the sink shows a Cancel.
        bool Offered() const { return m_offered; }
        // Whether it was used.
        bool Requested() const;

    private:
        CDocVnx& m_doc;
        bool m_offered = false;
        bool m_outermost = false;
    };
    // Counts the document's operations in progress; the outermost starts without the note of
    // the last read-again.
    class BusyScope {
    public:
        explicit BusyScope(CDocVnx& doc);
        ~BusyScope() { --m_doc.m_busy; }
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        CDocVnx& m_doc;
    };

    // Takes the lock of the document's path unless it is held, checks that the archive may be
    // replaced and that it is still the file last read or written (reading it again when not).
    // Returns the number of locks taken (0 or 1), -1 on failure (shown).
    int BeginChange();
    void EndChange(int taken);
    // The file is the one last read or written, has gone, or was read again and the unsaved
    // changes made on it; false when reading it failed (shown unless `quiet`).
    bool SyncWithDisk(bool quiet);
    bool ReadAgain(bool quiet);
    void RememberDisk(const FileIdentity& identity);
    Status AcquireLock(const std::string& path, MFileLock* lock);
    void ReportFailure(int code, const std::string& path, const Status& why);
    void ShowFailure(int code, const std::string& path, bool ask, bool* goOn);
    bool ShowArchiveError(int code, const std::string* path, bool ask, const Status& why);
    void ClearStatus();
    void SetStatus(std::string_view prefix, const std::string& path);
    bool SaveUnderNewName();
    // After an open of `path` that failed: the offer of SetOfferSalvage; true when the parts
    // recovered were saved and that archive opened.
    bool OfferSalvage(const std::string& path);
    // The reading step of AddFiles into `model`: false when the user stopped it.
    bool ReadFiles(CVnxArchive& model, const std::vector<std::string>& paths,
                   const CancelOffer& cancel, bool* ok);
    // Tells what the file `path` that was just added lost on the way in, if anything: a
    // notice for each kind of facet left out, which the status line keeps after the work
    // unless the sink said it itself (`*files` counts the files of the batch it keeps).
    void TellLeftOut(const std::string& path, const CVnxArchive::LeftOutFacets& left,
                     size_t* files);
    // Moves every part of `scratch` into the document's model, in the order they were read.
    void MoveParts(CVnxArchive& scratch);
    // The status line's text after a cancelled operation.
    void NoteCancelled(std::string_view what, const std::string& rest);
    // Opens `path` into a model beside the document's and takes it only once it is read.
    int OpenBeside(const std::string& path, const CancelOffer& cancel);
    // The mesh objects of the model, and those that are new since `before`, as kept parts.
    std::vector<const MDynBase*> MeshObjects() const;
    std::vector<KeptPart> PartsNotIn(const std::vector<const MDynBase*>& before) const;
    // Takes the named parts out (those still there) / puts kept parts back; returns what was
    // done, with the names the parts have now.
    std::vector<KeptPart> TakeOut(const std::vector<KeptPart>& parts);
    std::vector<KeptPart> PutBack(const std::vector<KeptPart>& parts);
    // Enters a change made in the model into the history and saves it.
    void Commit(Step step);
    bool StepThroughHistory(std::vector<Step>& from, std::vector<Step>& to, bool undo);
    // Renames in the model and in every step of the history that keeps that part's mesh by name.
    Status RenameInModel(const std::string& from, const std::string& to);
    void ForgetHistory();

    Prompter& m_prompter;
    StatusSink* m_status;
    Settings* m_settings;
    std::string m_pathName;
    bool m_modified = false;
    CVnxArchive m_archive;
    struct Listeners;
    // Shared with the tokens, which hold it weakly: a token that outlives the document finds
    // it gone and has nothing to undo.
    std::shared_ptr<Listeners> m_listeners;
    std::vector<MFileLock> m_locks;  // innermost last
    // The file last read or written, and its path (empty: none, as for a new name).
    FileIdentity m_disk;
    std::string m_diskPath;
    uint64_t m_readsAgain = 0;  // how often the model was replaced by what is on disk
    std::string m_note;         // the status line's text after work, until the next operation
    std::vector<Step> m_undo, m_redo;
    // The changes in the model since the last save that worked (after a failed save), in the
    // order they were made: what a read-again has to make again.
    std::vector<Step> m_unsaved;
    int m_busy = 0;
    bool m_cancelled = false;
    bool m_offerSalvage = true;
    bool m_cancelOffered = false;  // by the outermost CancelOffer
};

// One listener's subscription to a document's updates; move-only. Resetting or destroying it
// unsubscribes. It is safe in every order: a token may outlive its document (it then does
// nothing), and may be reset or destroyed from inside a notification, its own listener's
// included: that listener is not called again, and is released once the notification is over.
// A listener added during a notification hears from the next one on.
class CDocVnx::ListenerToken {
public:
    ListenerToken() = default;
    ListenerToken(ListenerToken&& other) noexcept;
    ListenerToken& operator=(ListenerToken&& other) noexcept;
    ~ListenerToken() { Reset(); }
    ListenerToken(const ListenerToken&) = delete;
    ListenerToken& operator=(const ListenerToken&) = delete;

    void Reset();
    // Still subscribed: not reset, and the document is there.
    bool Subscribed() const;

private:
    friend class CDocVnx;
    ListenerToken(std::weak_ptr<Listeners> listeners, uint64_t id)
        : m_listeners(std::move(listeners)), m_id(id) {}

    std::weak_ptr<Listeners> m_listeners;
    uint64_t m_id = 0;
};

// The document's fixed texts, as the user sees them.
namespace docvnx {
inline constexpr char kContinueQuestion[] = "\n\nContinue with processing remained files?";
inline constexpr char kNonMeshData[] =
    "File '%s' is not created by Trivault\nand contains some non-STL data.\n\n"
    "All non-STL data will be ignored.\n";
inline constexpr char kNonMeshDataContinuation[] =
    "\nYou must save the file with a new name.\n\nDo you want to proceed?";
inline constexpr char kCannotSave[] = "Can not save file, try another name or path";
inline constexpr char kNoStlData[] = "File does not contain any STL data";
inline constexpr char kMemoryWarning[] =
    "Warning: To load this file into Lumarel Partscope,\nthe system must have at least %s of "
    "memory available.";
inline constexpr char kAddFilter[] =
    "Partscope files (*.stl;*.obj;*.ply;*.3mf;*.vnx)|*.stl;*.obj;*.ply;*.3mf;*.vnx|"
    "Mesh files (*.stl;*.obj;*.ply;*.3mf)|*.stl;*.obj;*.ply;*.3mf|STL files (*.stl)|*.stl|"
    "OBJ files (*.obj)|*.obj|PLY files (*.ply)|*.ply|3MF files (*.3mf)|*.3mf|"
    "VNX files (*.vnx)|*.vnx||";
inline constexpr char kArchiveFilter[] = "VNX files (*.vnx)|*.vnx||";
inline constexpr char kNewFileTitle[] = "New File";
// The program's own texts for what the document does beside its given flows.
inline constexpr char kReadingAgain[] = "Reading again ";
inline constexpr char kReadAgain[] = " was changed by another program and has been read again";
inline constexpr char kCannotReadAgain[] = " was changed by another program and can not be read: ";
inline constexpr char kForeignDataAppeared[] =
    "This file was changed by another program and now holds data that Trivault does not "
    "keep.\nYour change was not made, so that this data is not lost.";
inline constexpr char kExtracting[] = "Extracting ";
inline constexpr char kReplaceFile[] = "The file %s already exists.\n\nDo you want to replace it?";
inline constexpr char kAddingCancelled[] = "Adding was cancelled: %s is as it was";
inline constexpr char kOpeningCancelled[] = "Opening was cancelled: %s was not opened";
inline constexpr char kExtractingCancelled[] = "Extracting was cancelled: %s";
// The facets of a file added that its part does not hold (%s: how many, in groups of three).
inline constexpr char kFacetCollapses[] = "%s facet collapses on the 1/10000 grid and was left out";
inline constexpr char kFacetsCollapse[] =
    "%s facets collapse on the 1/10000 grid and were left out";
inline constexpr char kFacetRepeats[] = "%s facet repeats an earlier facet and was left out";
inline constexpr char kFacetsRepeat[] = "%s facets repeat an earlier facet and were left out";
// The status line after a batch of which several files lost facets (%s: how many files).
inline constexpr char kFilesLostFacets[] =
    "Facets were left out of %s of the files added: they collapse on the 1/10000 grid or "
    "repeat an earlier facet";
// Above this many triangles in all the viewer needs more memory than is usual.
inline constexpr uint32_t kMemoryWarningTriangles = 400000;

// `pattern` with its one "%s" replaced by `value`.
std::string Format(std::string_view pattern, std::string_view value);
}  // namespace docvnx
