#include "foundation/MTempName.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "foundation/MFileReplace.h"
#include "path_internal.h"

using foundation::detail::ErrnoText;

namespace {

// The process-wide name counter; front ends may make names from a worker thread.
std::mutex g_counterMutex;
uint16_t g_counter = 1;

constexpr uint32_t kNameNumbers = 65536;

// A base folder from the environment, or empty. Relative values are ignored: the folder must
// not depend on the working directory.
std::string BaseFromEnv(const char* variable) {
    const char* value = std::getenv(variable);
    if (!value || value[0] != '/') return {};
    std::string base(value);
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base;
}

Status CheckPrivate(const std::string& folder) {
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0) {
        int err = errno;
        return Status::IoError("cannot inspect temporary folder " + folder + ": " + ErrnoText(err));
    }
    if (S_ISLNK(st.st_mode))
        return Status::IoError("temporary folder " + folder + " is a symbolic link");
    if (!S_ISDIR(st.st_mode))
        return Status::IoError("temporary folder " + folder + " is not a folder");
    if (st.st_uid != ::geteuid())
        return Status::IoError("temporary folder " + folder + " is not owned by this user");
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return Status::IoError("temporary folder " + folder + " is open to other users");
    return Status::Ok();
}

void NameFor(MFileName& out, const char* prefix, uint32_t n) {
    std::string name = prefix ? prefix : "~kes";
    name += std::to_string(n % kNameNumbers);
    out.SetName(name);
}

std::string PreferredTempFolder() {
    std::string base = BaseFromEnv("XDG_RUNTIME_DIR");
    if (base.empty()) base = BaseFromEnv("TMPDIR");
    if (base.empty()) base = "/tmp";
    if (base.back() != '/') base += '/';
    return base + "trivault-" + std::to_string(::geteuid());
}

// The fresh folder of this process, made once when the usual one cannot be used, and taken
// away at exit when nothing is left in it.
std::mutex g_freshMutex;
struct FreshFolder {
    std::string path;
    ~FreshFolder() {
        if (!path.empty()) ::rmdir(path.c_str());
    }
} g_fresh;

Status FreshPrivateFolder(const std::string& usual, std::string* folder) {
    std::lock_guard<std::mutex> lock(g_freshMutex);
    if (g_fresh.path.empty() || !CheckPrivate(g_fresh.path).ok()) {
        std::string pattern = usual + "-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            const int err = errno;
            return Status::IoError("cannot create a temporary folder beside " + usual + ": " +
                                   ErrnoText(err));
        }
        g_fresh.path = pattern;
    }
    *folder = g_fresh.path;
    return Status::Ok();
}

}  // namespace

Status PrivateTempFolder(std::string* folder) {
    folder->clear();
    const std::string path = PreferredTempFolder();
    if (::mkdir(path.c_str(), 0700) == 0) {
        // The umask may have taken more than group and other bits away.
        ::chmod(path.c_str(), 0700);
    } else if (int err = errno; err != EEXIST) {
        return Status::IoError("cannot create temporary folder " + path + ": " + ErrnoText(err));
    }
    if (Status s = CheckPrivate(path); !s.ok()) {
        // Without a runtime folder (cron, ssh, sudo) the name lies in a folder every user can
        // write, and someone else may have taken it first: a folder of our own, under a name
        // nobody can guess, keeps us working without trusting theirs.
        return FreshPrivateFolder(path, folder);
    }
    *folder = path;
    return Status::Ok();
}

void RemoveStalePrivateTempFiles() {
    const std::string path = PreferredTempFolder();
    if (CheckPrivate(path).ok()) RemoveStaleTempFiles(path);
}

uint32_t MakeTempName(MFileName& out, const char* folder, const char* prefix, const char* extension,
                      uint32_t start, Status* status) {
    std::lock_guard<std::mutex> lock(g_counterMutex);
    auto fail = [&](Status s) -> uint32_t {
        out = MFileName();
        if (status) *status = std::move(s);
        return 0;
    };

    bool useCounter = start >= kTempNameUseCounter;
    uint32_t n = useCounter ? g_counter : start;

    std::string where;
    if (folder && folder[0] != '\0') {
        where = folder;
    } else if (Status s = PrivateTempFolder(&where); !s.ok()) {
        return fail(std::move(s));
    }
    out.ParsePath(where, true);
    out.SetExtension(extension ? extension : ".tmp");

    // Created, not just looked up: O_EXCL makes taking the name atomic, and 0600 keeps the
    // file to this user even in a shared folder.
    for (uint32_t attempt = 0;; ++attempt) {
        if (attempt == kNameNumbers)
            return fail(Status::IoError("no free temporary file name in " + where));
        NameFor(out, prefix, n);
        ++n;
        const std::string& path = out.GetFullPath();
        if (path.empty()) return fail(Status::InvalidArgument("temporary file path is too long"));
        int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        int err = errno;
        if (err != EEXIST)
            return fail(
                Status::IoError("cannot create temporary file " + path + ": " + ErrnoText(err)));
    }

    if (useCounter) g_counter = static_cast<uint16_t>(n);
    if (status) *status = Status::Ok();
    return n;
}
