/*
 * Makes a uniquely named folder for one drag and holds a lock on it through an open descriptor
 * until the object is destroyed.
 */
#include "CDragFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "foundation/MTempName.h"

std::unique_ptr<CDragFolder> CDragFolder::Make() {
    std::string base;
    if (!PrivateTempFolder(&base).ok()) return nullptr;
    std::string pattern = base + "/~kes-drag-XXXXXX";
    // Replaces the X's in the string itself, so the pattern is the real path from here on.
    if (!::mkdtemp(pattern.data())) return nullptr;
    const int fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (fd >= 0) ::close(fd);
        ::rmdir(pattern.c_str());
        return nullptr;
    }
    return std::unique_ptr<CDragFolder>(new CDragFolder(pattern, fd));
}

// The files go while the lock is still held; closing the descriptor then releases it. The error
// code keeps a failed removal from throwing.
CDragFolder::~CDragFolder() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
    ::close(m_fd);
}
