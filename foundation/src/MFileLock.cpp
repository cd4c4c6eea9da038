/*
 * Keeps an exclusive flock on the file a path leads to, making an empty file when there is none,
 * so that processes using this lock change it one at a time. Acquire follows links, opens and
 * locks the file, then checks that the path still names it and starts again if not. Release
 * removes a file that was empty when locked and still is, then closes the descriptor, which gives
 * up the lock. A descriptor of -1 means nothing is held.
 */
#include "foundation/MFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "foundation/MFileReplace.h"
#include "path_internal.h"

using foundation::detail::ErrnoText;

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes the flock on `fd`, asking `busy` first when another process holds it.
Status LockFd(int fd, const std::string& path, const MFileLock::BusyHandler& busy) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Status::Ok();
    if (errno != EWOULDBLOCK) {
        const int err = errno;
        return Status::IoError("cannot lock " + path + ": " + ErrnoText(err));
    }
    // A handler that returns false ends the attempt; true, or no handler at all, leads to the
    // blocking wait below. The holder is 0 when it could not be found, and the message then names
    // no process.
    const int holder = MFileLock::HolderOf(fd);
    if (busy && !busy(holder)) {
        return Status::Unsupported(holder > 0
                                       ? "another program (process " + std::to_string(holder) +
                                             ") is changing the archive"
                                       : std::string("another program is changing the archive"));
    }
    // A caught signal can interrupt the wait, so EINTR means try again.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int err = errno;
            return Status::IoError("cannot lock " + path + ": " + ErrnoText(err));
        }
    }
    return Status::Ok();
}

}  // namespace

MFileLock::MFileLock(MFileLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_path(std::move(other.m_path)),
      m_target(std::move(other.m_target)),
      m_fresh(std::exchange(other.m_fresh, false)),
      m_cleanup(std::move(other.m_cleanup)) {}

MFileLock& MFileLock::operator=(MFileLock&& other) noexcept {
    if (this != &other) {
        // Gives up the lock held here first: overwriting m_fd would leave that descriptor open and
        // its file locked.
        Release();
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
        m_target = std::move(other.m_target);
        m_fresh = std::exchange(other.m_fresh, false);
        m_cleanup = std::move(other.m_cleanup);
    }
    return *this;
}

void MFileLock::Release() {
    if (m_fd >= 0) {
        // Still under the lock, so no writer of ours can rename its file in meanwhile.
        struct stat locked {
        }, named{};
        if (m_fresh && ::fstat(m_fd, &locked) == 0 && ::stat(m_target.c_str(), &named) == 0 &&
            SameFile(locked, named) && named.st_size == 0)
            ::unlink(m_target.c_str());
        // Disarmed before the lock goes: after the close another process may lock the same empty
        // file, and a signal here would still remove it.
        m_cleanup.Dismiss();
        ::close(m_fd);  // closing the last descriptor drops the flock
    }
    m_fd = -1;
    m_path.clear();
    m_target.clear();
    m_fresh = false;
}

Status MFileLock::Acquire(const std::string& path, const BusyHandler& busy) {
    Release();
    std::string target;
    M_RETURN_IF_ERROR(ResolveLinks(path, &target));
    for (;;) {
        bool created = false;
        int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0 && errno == ENOENT) {
            // O_EXCL lets one creator succeed, so `created` is true only for the process that made
            // the file.
            fd = ::open(target.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            // Another creator was quicker: lock its file.
            if (fd < 0 && errno == EEXIST) continue;
            if (fd < 0) {
                const int err = errno;
                return Status::IoError("cannot create " + target + ": " + ErrnoText(err));
            }
            created = true;
        }
        if (fd < 0) {
            const int err = errno;
            return Status::IoError("cannot open " + target + " to lock it: " + ErrnoText(err));
        }
        if (Status s = LockFd(fd, target, busy); !s.ok()) {
            ::close(fd);
            return s;
        }
        // The writer we waited for has renamed a new file over the one we locked, or removed
        // the empty one it made: lock what is at the path now.
        struct stat locked {
        }, named{};
        // The flock belongs to the inode, not to the name: after a rename the descriptor may hold
        // inode 10 while the path leads to inode 11, and that lock would keep nobody out.
        if (::fstat(fd, &locked) == 0 && ::stat(target.c_str(), &named) == 0 &&
            SameFile(locked, named)) {
            m_fd = fd;
            m_path = path;
            m_target = target;
            // An empty file that was already there counts as fresh too, so it is also removed if
            // nothing gets written.
            m_fresh = created || (S_ISREG(locked.st_mode) && locked.st_size == 0);
            if (m_fresh) m_cleanup = MSignalCleanup::RemoveFile(target, fd, true);
            return Status::Ok();
        }
        ::close(fd);
    }
}

int MFileLock::HolderOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return 0;
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (!locks) return 0;
    // "1: FLOCK  ADVISORY  WRITE 4242 08:02:1316 0 EOF": the device as hex major:minor.
    char want[64];
    std::snprintf(want, sizeof want, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    int holder = 0;
    char line[256];
    while (holder == 0 && std::fgets(line, sizeof line, locks)) {
        char kind[16] = {}, access[16] = {}, device[64] = {};
        int pid = 0;
        // The sample line gives FLOCK, WRITE, 4242 and 08:02:1316. A waiter's line has "->" after
        // its number, which shifts the fields, so %d meets a word and the line is skipped.
        if (std::sscanf(line, "%*s %15s %*s %15s %d %63s", kind, access, &pid, device) == 4 &&
            std::strcmp(kind, "FLOCK") == 0 && std::strcmp(device, want) == 0 && pid > 0 &&
            pid != ::getpid())
            holder = pid;
    }
    std::fclose(locks);
    return holder;
}
