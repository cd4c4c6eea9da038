#pragma once

#include <functional>
#include <string>

#include "foundation/MSignalCleanup.h"
#include "foundation/Status.h"

// The writer's lock of one file: an exclusive advisory lock (flock) that every program of ours
// takes before it reads a file it is going to replace and keeps until the replacement has been
// renamed into place, so that two writers never both start from the same old contents.
//
// The lock sits on the file itself. A writer replaces the file by renaming a new one over it,
// which leaves a waiter holding the lock of a file that is no longer at the path; so after each
// wait the path is checked to still name the locked file, and the lock is taken again when it
// does not.
//
// A file that does not exist yet is created empty and locked like any other, so that the
// creators of one name meet at that name alone (two new archives in one folder do not wait for
// each other) and only need to be allowed to create a file there, not to list the folder. A
// file that is empty once it is locked is one such creator's: being written, or left by one
// that was killed. It counts as not there yet (Fresh), and the holder removes it at release
// when it is still empty, so that a failed or interrupted creation leaves nothing behind.
class MFileLock {
public:
    // What to do when another process holds the lock. `holder` is its process id, or 0 when
    // it cannot be found out. Return true to wait for it, false to give up.
    using BusyHandler = std::function<bool(int holder)>;

    MFileLock() = default;
    ~MFileLock() { Release(); }
    MFileLock(const MFileLock&) = delete;
    MFileLock& operator=(const MFileLock&) = delete;
    MFileLock(MFileLock&& other) noexcept;
    MFileLock& operator=(MFileLock&& other) noexcept;

    // Locks `path` (symbolic links are followed to the file they name). `busy` is asked when
    // the lock is held elsewhere; without one the call waits. Fails with IoError when the file
    // cannot be opened or created, and with Unsupported when `busy` chose not to wait (the
    // message names the holder when it is known). Any lock held before is released first.
    Status Acquire(const std::string& path, const BusyHandler& busy = {});
    void Release();

    bool Held() const { return m_fd >= 0; }
    // The path given to Acquire, while the lock is held.
    const std::string& Path() const { return m_path; }
    // Whether the locked file held no bytes when it was locked: it is a new file, not an
    // existing one to change.
    bool Fresh() const { return m_fresh; }

    // The process that holds an flock on the file `fd` is open on, from the kernel's list of
    // locks; 0 when none is listed or the list cannot be read.
    static int HolderOf(int fd);

private:
    int m_fd = -1;
    std::string m_path;
    std::string m_target;  // the file locked, links followed
    bool m_fresh = false;
    MSignalCleanup m_cleanup;  // removes the fresh file when a signal ends the process
};
