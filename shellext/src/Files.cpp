/*
 * Maps errno values to module results, finds the user's data and configuration folders, and
 * replaces files as a whole. WriteFileAtomically renames its temporary file only after the writes,
 * the flush and the close have succeeded. On a failure before that the temporary file is removed
 * and the target stays as it was.
 */
#include "Files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace shellext {
namespace {

std::filesystem::path BaseDir(const char* variable, const char* underHome) {
    if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::filesystem::path(home) / underHome;
    return {};
}

}  // namespace

Result ResultFromErrno(int error) {
    if (error == EACCES || error == EPERM || error == EROFS) return kAccessDenied;
    if (error == ENOENT || error == ENOTDIR) return int32_t(0x80070002u);
    return int32_t(0x8007001Du);
}

Result WriteFileAtomically(const std::filesystem::path& target, const std::string& bytes,
                           int mode) {
    std::filesystem::path temp = target;
    // The process id keeps two processes from writing the same temporary file.
    temp += ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return ResultFromErrno(errno);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    bool ok = done == bytes.size() && ::fsync(fd) == 0;
    // Saved at once, since close and unlink may change errno before the result is made from it.
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) == 0) return kOk;
    if (ok) error = errno;
    ::unlink(temp.c_str());
    return ResultFromErrno(error);
}

std::filesystem::path DataHome() { return BaseDir("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path ConfigHome() { return BaseDir("XDG_CONFIG_HOME", ".config"); }

}  // namespace shellext
