/*
 * Moves data between the standard streams and the rest of the program. Input is copied in blocks
 * to a file in a private temporary folder that lasts as long as its StdinCopy. Output goes through
 * WriteToStream, which refuses binary data on a terminal unless forced and flushes before it
 * reports success; a picture is encoded in memory first and then takes the same path.
 */
#include "Streams.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "foundation/MFileName.h"
#include "foundation/MTempName.h"
#include "render/IVImage.h"
#include "render/MPngWriter.h"

namespace cli {
namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

}  // namespace

// The file goes first because rmdir removes only an empty folder, and the lock is let go last.
// Each member is tested because Make can fail after any step.
StdinCopy::~StdinCopy() {
    if (!m_path.empty()) ::unlink(m_path.c_str());
    if (!m_folder.empty()) ::rmdir(m_folder.c_str());
    if (m_folderLock >= 0) ::close(m_folderLock);
}

std::string StdinNameProblem(const std::string& name) {
    if (name.empty()) return "is empty";
    if (name == "." || name == "..") return "is not a name";
    if (name.find('/') != std::string::npos) return "has a \"/\"";
    if (name.find('\0') != std::string::npos) return "has a NUL byte";
    if (name.size() > 200) return "is longer than 200 bytes";
    return {};
}

Status StdinCopy::Make(std::FILE* in, const std::string& name) {
    std::string base;
    if (Status s = PrivateTempFolder(&base); !s.ok()) return s;
    // Named and locked as the program's temporary files are, so that a run killed while it
    // holds the copy leaves nothing the next run does not tidy away.
    std::string folder = base + "/~kes-stdin-XXXXXX";
    // mkdtemp fills in the X's in place, so folder holds the real name afterwards.
    if (!::mkdtemp(folder.data()))
        return Status::IoError("cannot make a temporary folder: " + ErrnoText(errno));
    m_folder = folder;
    m_folderLock = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folderLock >= 0) ::flock(m_folderLock, LOCK_EX | LOCK_NB);
    const std::string path = folder + "/" + name + ".stl";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Status::IoError("cannot make a temporary file: " + ErrnoText(errno));
    m_path = path;
    std::vector<char> block(1 << 16);
    Status s = Status::Ok();
    for (;;) {
        const size_t got = std::fread(block.data(), 1, block.size(), in);
        // write may take less than it was given: if 40000 of 65536 bytes go, the next call sends
        // the remaining 25536.
        for (size_t done = 0; done < got && s.ok();) {
            const ssize_t n = ::write(fd, block.data() + done, got - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                s = Status::IoError("cannot keep a copy: " + ErrnoText(n < 0 ? errno : EIO));
            else
                done += size_t(n);
        }
        // A short read means end of input or an error, which ferror tells apart below. Input of
        // exactly 65536 bytes takes a second pass that reads 0.
        if (!s.ok() || got < block.size()) break;
    }
    if (s.ok() && std::ferror(in))
        s = Status::IoError("cannot read: " + ErrnoText(errno ? errno : EIO));
    // close can report a write error that came late; an earlier error is kept.
    if (::close(fd) != 0 && s.ok()) s = Status::IoError("cannot keep a copy: " + ErrnoText(errno));
    return s;
}

Status WriteToStream(std::FILE* out, std::span<const uint8_t> bytes, bool binary, bool force) {
    if (binary && !force && ::isatty(fileno(out)) == 1)
        return Status::InvalidArgument(
            "is a terminal; binary data is not written to one (--force writes it)");
    // Cleared so that a stale value is not reported as the cause.
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fflush(out) != 0) {
        const int err = errno ? errno : EIO;
        // Said here once; the check of the output at the end must not say it again.
        std::clearerr(out);
        return Status::IoError("cannot write: " + ErrnoText(err));
    }
    return Status::Ok();
}

Status WritePngToStream(const IVImage& image, std::FILE* out, bool force, bool alpha) {
    // Refuses before the work of encoding; the empty span is not written, as the terminal test
    // returns first.
    if (!force && ::isatty(fileno(out)) == 1) return WriteToStream(out, {}, true, false);
    std::vector<uint8_t> bytes;
    if (Status s = alpha ? EncodePngWithAlpha(image, &bytes) : EncodePng(image, &bytes); !s.ok())
        return s;
    return WriteToStream(out, bytes, true, true);
}

}  // namespace cli
