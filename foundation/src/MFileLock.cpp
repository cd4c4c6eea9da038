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
using foundation::detail::FolderOf;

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
    const int holder = MFileLock::HolderOf(fd);
    if (busy && !busy(holder)) {
        return Status::Unsupported(holder > 0
                                       ? "another program (process " + std::to_string(holder) +
                                             ") is changing the archive"
                                       : std::string("another program is changing the archive"));
    }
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
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)) {}

MFileLock& MFileLock::operator=(MFileLock&& other) noexcept {
    if (this != &other) {
        Release();
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

void MFileLock::Release() {
    if (m_fd >= 0) ::close(m_fd);  // closing the last descriptor drops the flock
    m_fd = -1;
    m_path.clear();
}

Status MFileLock::Acquire(const std::string& path, const BusyHandler& busy) {
    Release();
    std::string target;
    M_RETURN_IF_ERROR(ResolveLinks(path, &target));
    for (;;) {
        const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0 && errno != ENOENT) {
            const int err = errno;
            return Status::IoError("cannot open " + target + " to lock it: " + ErrnoText(err));
        }
        if (fd >= 0) {
            struct stat locked {
            }, named{};
            Status s = LockFd(fd, target, busy);
            if (!s.ok()) {
                ::close(fd);
                return s;
            }
            // The writer we waited for has renamed a new file over the one we locked: lock
            // that one instead.
            if (::fstat(fd, &locked) == 0 && ::stat(target.c_str(), &named) == 0 &&
                SameFile(locked, named)) {
                m_fd = fd;
                m_path = path;
                return Status::Ok();
            }
            ::close(fd);
            continue;
        }
        // No file yet: its creators meet at the lock of the folder.
        const std::string folder = FolderOf(target);
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) {
            const int err = errno;
            return Status::IoError("cannot open the folder " + folder +
                                   " to lock it: " + ErrnoText(err));
        }
        if (Status s = LockFd(dir, folder, busy); !s.ok()) {
            ::close(dir);
            return s;
        }
        struct stat st {};
        if (::stat(target.c_str(), &st) != 0 && errno == ENOENT) {
            m_fd = dir;
            m_path = path;
            return Status::Ok();
        }
        // Another writer created it while we waited: lock the file itself.
        ::close(dir);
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
        if (std::sscanf(line, "%*s %15s %*s %15s %d %63s", kind, access, &pid, device) == 4 &&
            std::strcmp(kind, "FLOCK") == 0 && std::strcmp(device, want) == 0 && pid > 0 &&
            pid != ::getpid())
            holder = pid;
    }
    std::fclose(locks);
    return holder;
}
