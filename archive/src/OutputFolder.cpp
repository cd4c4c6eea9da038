#include "archive/OutputFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace archive {
namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

// Writes all of `bytes` to `fd`, going on after interruptions and short writes.
Status WriteAll(int fd, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Status::IoError("cannot write: " + ErrnoText(n < 0 ? errno : EIO));
        bytes = bytes.subspan(size_t(n));
    }
    return Status::Ok();
}

// Writes with `write` and closes `fd`; a failing close can be the first sign of a full disk.
Status WriteAndClose(int fd, const OutputFolder::Writer& write) {
    Status s = write(fd);
    if (::close(fd) != 0 && s.ok()) s = Status::IoError("cannot write: " + ErrnoText(errno));
    return s;
}

constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kFileMode = 0666;  // narrowed by the user's umask, as for any new file

}  // namespace

OutputFolder::~OutputFolder() {
    if (m_fd >= 0) ::close(m_fd);
}

Status OutputFolder::Open(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return Status::IoError("cannot create the folder: " + ec.message());
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Status::IoError("cannot open the folder: " + ErrnoText(errno));
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
    m_path = path;
    return Status::Ok();
}

std::string OutputFolder::PathOf(const std::string& name) const {
    if (m_path.empty() || m_path.back() == '/') return m_path + name;
    return m_path + "/" + name;
}

Status OutputFolder::WriteFile(const std::string& name, std::span<const uint8_t> bytes,
                               bool replace) {
    return WriteFileWith(name, replace, [bytes](int fd) { return WriteAll(fd, bytes); });
}

Status OutputFolder::WriteFileWith(const std::string& name, bool replace, const Writer& write) {
    assert(!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos);
    if (m_fd < 0) return Status::IoError("the output folder is not open");
    if (!replace) {
        const int fd = ::openat(m_fd, name.c_str(), kCreateFlags, kFileMode);
        if (fd < 0 && errno == EEXIST) return Status::InvalidArgument("already exists");
        if (fd < 0) return Status::IoError("cannot create: " + ErrnoText(errno));
        Status s = WriteAndClose(fd, write);
        if (!s.ok()) ::unlinkat(m_fd, name.c_str(), 0);
        return s;
    }

    // The temporary name starts with a dot, which no part file name does, so it cannot meet
    // one of the files written in this run.
    std::string temp;
    int fd = -1;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp.assign(1, '.');
        temp.append(name, 0, 200);
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".%ld-%u.tmp", long(::getpid()), attempt);
        temp.append(suffix);
        fd = ::openat(m_fd, temp.c_str(), kCreateFlags, kFileMode);
        if (fd < 0 && errno != EEXIST)
            return Status::IoError("cannot create a temporary file: " + ErrnoText(errno));
    }
    if (fd < 0) return Status::IoError("cannot create a temporary file: every name is taken");
    Status s = WriteAndClose(fd, write);
    if (s.ok() && ::renameat(m_fd, temp.c_str(), m_fd, name.c_str()) != 0)
        s = Status::IoError("cannot replace: " + ErrnoText(errno));
    if (!s.ok()) ::unlinkat(m_fd, temp.c_str(), 0);
    return s;
}

}  // namespace archive
