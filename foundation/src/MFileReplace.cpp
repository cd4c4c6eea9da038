#include "foundation/MFileReplace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>

#include "foundation/MFileName.h"
#include "foundation/MSignalCleanup.h"
#include "foundation/MTempName.h"
#include "path_internal.h"

using foundation::detail::ErrnoText;
using foundation::detail::FolderOf;

namespace {

// Owns a file descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Closes and reports the result: on some file systems the last write error shows only here.
    int Close() {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 ? 0 : ::close(fd);
    }

private:
    int m_fd;
};

bool WriteAll(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// The mode a replacement file should have: the target's own, or what a new file would get.
mode_t ReplacementMode(const std::string& target) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool IsTempName(std::string_view name, std::string_view prefix) {
    if (name.size() <= prefix.size() + 4 || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - 4) != ".tmp")
        return false;
    for (char c : name.substr(prefix.size(), name.size() - prefix.size() - 4))
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

Status ResolveLinks(const std::string& path, std::string* target) {
    std::string current = path;
    // As the kernel does: past 40 links it is a loop.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *target = current;
            return Status::Ok();
        }
        std::string link(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
        if (n < 0) {
            const int err = errno;
            return Status::IoError("cannot read the link " + current + ": " + ErrnoText(err));
        }
        link.resize(size_t(n));
        current = !link.empty() && link[0] == '/' ? link : FolderOf(current) + "/" + link;
    }
    return Status::InvalidArgument("too many levels of symbolic links at " + path);
}

Status CheckReplaceable(const std::string& path) {
    std::string target;
    M_RETURN_IF_ERROR(ResolveLinks(path, &target));
    const std::string which = target == path ? "the file" : "the file it links to, " + target + ",";
    if (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0) {
        const int err = errno;
        if (err == EACCES || err == EPERM || err == EROFS)
            return Status::Unsupported(which + " is read-only");
    }
    const std::string folder = FolderOf(target);
    if (::access(folder.c_str(), W_OK) != 0) {
        const int err = errno;
        return Status::IoError("cannot write in the folder " + folder + ": " + ErrnoText(err));
    }
    return Status::Ok();
}

// Removes the folder `name` in `dirFd` and the files in it (a temporary folder holds files
// only); false when any of it stays.
bool RemoveFolderOfFiles(int dirFd, const char* name) {
    const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* inner = ::fdopendir(fd);
    if (!inner) {
        ::close(fd);
        return false;
    }
    while (const dirent* entry = ::readdir(inner))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            ::unlinkat(fd, entry->d_name, 0);
    ::closedir(inner);
    return ::unlinkat(dirFd, name, AT_REMOVEDIR) == 0;
}

int RemoveStaleTempFiles(const std::string& folder, const char* prefix) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    const int dirFd = ::dirfd(dir);
    const time_t now = std::time(nullptr);
    const std::string_view lead(prefix);
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        const bool tempFile = IsTempName(name, lead);
        // A temporary folder of ours ("~kes-..."), held locked while it is in use.
        const bool tempFolder = !tempFile && name.size() > lead.size() + 1 &&
                                name.substr(0, lead.size()) == lead && name[lead.size()] == '-';
        if (!tempFile && !tempFolder) continue;
        Fd fd(::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 ||
            !(tempFile ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode)) || st.st_uid != ::geteuid() ||
            now - st.st_mtime <= kStaleTempSeconds)
            continue;
        // A live writer holds its file locked; a file nobody holds is what a killed one left.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        // Only while it is still the file that was checked.
        struct stat named {};
        if (::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_dev != st.st_dev || named.st_ino != st.st_ino)
            continue;
        if (tempFile ? ::unlinkat(dirFd, entry->d_name, 0) == 0
                     : RemoveFolderOfFiles(dirFd, entry->d_name))
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

Status ReplaceFile(const std::string& path, std::initializer_list<std::span<const uint8_t>> parts) {
    std::string target;
    M_RETURN_IF_ERROR(ResolveLinks(path, &target));
    M_RETURN_IF_ERROR(CheckReplaceable(target));
    // The new file is made beside the target, so that the rename cannot cross file systems.
    const std::string folder = FolderOf(target);
    RemoveStaleTempFiles(folder);

    MFileName tempName;
    Status st;
    if (MakeTempName(tempName, folder.c_str(), "~kes", ".tmp", kTempNameUseCounter, &st) == 0)
        return st;
    const std::string temp = tempName.GetFullPath();
    Fd fd(::open(temp.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    const auto fail = [&](const std::string& what, int err) {
        ::unlink(temp.c_str());
        return Status::IoError(what + ": " + ErrnoText(err));
    };
    if (fd.get() < 0) return fail("cannot write " + temp, errno);
    // Held while the file is written, so that another writer's tidying knows it is in use.
    ::flock(fd.get(), LOCK_EX | LOCK_NB);
    // A save that a signal ends leaves no temporary file for the next one to find.
    const MSignalCleanup tidy = MSignalCleanup::RemoveFile(temp, fd.get(), false);
    for (std::span<const uint8_t> part : parts)
        if (!WriteAll(fd.get(), part)) return fail("cannot write " + temp, errno);
    if (::fchmod(fd.get(), ReplacementMode(target)) != 0) return fail("cannot set its mode", errno);
    if (::fsync(fd.get()) != 0) return fail("cannot flush " + temp + " to disk", errno);
    if (fd.Close() != 0) return fail("cannot write " + temp, errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail("cannot replace " + target, errno);
    // The rename itself is durable only once the folder is.
    if (Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.get() >= 0)
        ::fsync(dir.get());
    return Status::Ok();
}
