#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/CVnxArchive.h"
#include "foundation/MFileLock.h"

class Prompter;
class Settings;
class StatusSink;
class Status;

// The document: one archive model and what the user sees of its operations. There is no save
// command: after every change the archive file is written at once, so the file on disk always
// matches the part list. Everything shown or asked goes through the prompter, the status sink
// and the settings given to the constructor, which must outlive the document.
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
    // an empty document that takes the path; the first save creates the file.
    bool OnOpenDocument(const std::string& path);
    // Writes the archive when the document is modified; true when nothing needed writing or
    // the write succeeded. A failure is shown and keeps the modified flag.
    bool SaveDocument();
    // The add-files button: asks for files and adds them.
    void AddFilesCommand();
    // Adds STL files as parts and merges VNX files, then saves once; true when no file failed.
    bool AddFiles(const std::vector<std::string>& paths);
    void MarkForRemoval(size_t index);
    // Removes every marked part from the model and the list, then saves.
    void RemoveMarkedParts();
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

    void AddUpdateListener(UpdateListener listener);
    void UpdateAllViews(int hint);

    // The archive's writer lock (MFileLock). Every change the document makes (adding,
    // removing, saving) holds it from before the change until the new file is in place, and
    // refuses to start on a read-only archive. A caller whose change spans several calls (the
    // command line opens, adds, then saves) takes it first with LockArchive and keeps it until
    // UnlockArchive or the document goes. False (after telling why) when it cannot be had.
    bool LockArchive(const std::string& path);
    void UnlockArchive();

    FailureListener onFailure;
    std::function<void()> onClose;
    // Asked when another program holds the archive's lock; `holder` is its process id or 0.
    // True waits for it, false gives the change up. Unset: the status line says so and the
    // document waits.
    std::function<bool(const std::string& path, int holder)> onLockBusy;

private:
    // Takes the lock of the document's path unless it is held, and checks that the archive
    // may be replaced. Returns the number of locks taken (0 or 1), -1 on failure (shown).
    int BeginChange();
    void EndChange(int taken);
    Status AcquireLock(const std::string& path, MFileLock* lock);
    void ReportFailure(int code, const std::string& path, const Status& why);
    void ShowFailure(int code, const std::string& path, bool ask, bool* goOn);
    void ClearStatus();
    void SetStatus(std::string_view prefix, const std::string& path);
    bool SaveUnderNewName();

    Prompter& m_prompter;
    StatusSink* m_status;
    Settings* m_settings;
    std::string m_pathName;
    bool m_modified = false;
    CVnxArchive m_archive;
    std::vector<UpdateListener> m_listeners;
    std::vector<MFileLock> m_locks;  // innermost last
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
    "Partscope files (*.stl;*.vnx)|*.stl;*.vnx|STL files (*.stl)|*.stl|VNX files (*.vnx)|*.vnx||";
inline constexpr char kArchiveFilter[] = "VNX files (*.vnx)|*.vnx||";
inline constexpr char kNewFileTitle[] = "New File";
inline constexpr char kLastOpenFolder[] = "LastOpenFolder";
inline constexpr char kLastAddFolder[] = "LastAddFolder";
// Above this many triangles in all the viewer needs more memory than is usual.
inline constexpr uint32_t kMemoryWarningTriangles = 400000;

// `pattern` with its one "%s" replaced by `value`.
std::string Format(std::string_view pattern, std::string_view value);
// The text after the last "." of `path`, compared with `extension` without case.
bool HasExtension(std::string_view path, std::string_view extension);
}  // namespace docvnx
