#include "foundation/MFile.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <utility>

#include "foundation/MEndian.h"
#include "foundation/MFileName.h"

static_assert(sizeof(off_t) == 8, "file positions must be 64-bit (fseeko/ftello)");

namespace {

constexpr size_t kCopyBlock = 65536;
// Swapped values go through a small stack copy so a write never touches the caller's array
// and never allocates.
constexpr size_t kSwapChunk = 1024;

uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v << 8) | (v >> 8)); }

int ToWhence(int origin) {
    switch (origin) {
        case kSeekSet:
            return SEEK_SET;
        case kSeekCur:
            return SEEK_CUR;
        case kSeekEnd:
            return SEEK_END;
        default:
            return -1;
    }
}

std::FILE* OpenWithMode(const std::string& path, uint16_t mode) {
    switch (mode & ~kModeTextFlag) {
        case kModeRead:
            return std::fopen(path.c_str(), "rb");
        // Text and binary are the same on POSIX; "w" is the portable spelling of "wt".
        case kModeWrite:
            return std::fopen(path.c_str(), (mode & kModeTextFlag) ? "w" : "wb");
        case kModeReadWrite: {
            std::FILE* f = std::fopen(path.c_str(), "rb+");
            return f ? f : std::fopen(path.c_str(), "wb+");
        }
        case kModeAppend:
            return std::fopen(path.c_str(), "ab");
        default:
            errno = EINVAL;
            return nullptr;
    }
}

}  // namespace

int32_t MFileErrorFromErrno(int err) {
    switch (err) {
        case ENOENT:
            return kFileErrNotFound;
        case EBADF:
            return kFileErrBadHandle;
        case EACCES:
            return kFileErrAccess;
        case EEXIST:
            return kFileErrExists;
        case EMFILE:
            return kFileErrTooManyOpen;
        case ENOSPC:
            return kFileErrNoSpace;
        default:
            return kFileErrOther;
    }
}

MFile::~MFile() { Close(); }

bool MFile::Seek(int64_t offset, int origin) {
    if (!m_file) {
        RecordError(kFileErrBadHandle);
        return false;
    }
    int whence = ToWhence(origin);
    if (whence < 0) {
        RecordError(kFileErrOther);
        return false;
    }
    if (fseeko(m_file, static_cast<off_t>(offset), whence) != 0) {
        RecordError(MFileErrorFromErrno(errno));
        return false;
    }
    return true;
}

int64_t MFile::Tell() { return m_file ? static_cast<int64_t>(ftello(m_file)) : -1; }

void MFile::Flush() {
    // Buffered bytes meet the disk only here; a full disk or a size limit seen now is a
    // failed write, which a saver must learn of before it replaces the old file.
    if (m_file && std::fflush(m_file) != 0) RecordError(MFileErrorFromErrno(errno));
}

void MFile::Close() {
    if (m_mode != kModeNone) {
        if (m_file) std::fclose(m_file);
        m_mode = kModeNone;
    }
    m_file = nullptr;
    m_fileName.clear();
}

bool MFile::Reopen(uint16_t mode) {
    if (mode == m_mode) return true;
    // Copied first: Close forgets the stored name.
    MFileName name(m_fileName);
    Close();
    return Open(name, mode);
}

int64_t MFile::Length() {
    int64_t position = Tell();
    Seek(0, kSeekEnd);
    int64_t length = Tell();
    Seek(position, kSeekSet);
    return length;
}

bool MFile::IsOpen() const { return m_file != nullptr; }

int32_t MFile::GetError() const { return m_error; }

void MFile::ClearError() { m_error = kFileErrNone; }

size_t MFile::ReadItems(void* buffer, size_t count, size_t size) {
    if (!m_file) {
        RecordError(kFileErrBadHandle);
        return 0;
    }
    size_t got = std::fread(buffer, size, count, m_file);
    // Reaching the end of the file is how every reader learns where the data stops; only a
    // failure of the file itself is an error, and only then does errno mean anything.
    if (got < count && std::ferror(m_file)) RecordError(MFileErrorFromErrno(errno));
    return got;
}

size_t MFile::WriteItems(const void* buffer, size_t count, size_t size) {
    if (!m_file) {
        RecordError(kFileErrBadHandle);
        return 0;
    }
    size_t put = std::fwrite(buffer, size, count, m_file);
    if (put < count && size != 0)
        RecordError(std::ferror(m_file) ? MFileErrorFromErrno(errno) : kFileErrOther);
    return put;
}

bool MFile::Open(MFileName& name, uint16_t mode) {
    ClearError();
    Close();
    std::string path = name.GetFullPath();
    if (path.empty()) return false;
    std::FILE* f = OpenWithMode(path, mode);
    if (!f) {
        m_error = MFileErrorFromErrno(errno);
        return false;
    }
    // stdio opens a folder for reading without complaint; every read would then fail and its
    // length would be nonsense, so a folder is refused here as the system refuses writing it.
    struct stat st;
    if (::fstat(::fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        errno = EISDIR;
        m_error = MFileErrorFromErrno(EISDIR);
        return false;
    }
    m_error = kFileErrNone;
    m_file = f;
    m_fileName = std::move(path);
    m_mode = mode;
    return true;
}

void MFile::SwapU16s(uint16_t* values, size_t n) const {
    if (((m_machineOrder ^ m_streamOrder) & 1) == 0) return;
    for (size_t i = 0; i < n; ++i) values[i] = Swap16(values[i]);
}

void MFile::SwapU32s(uint32_t* values, size_t n) const {
    unsigned differ = (m_machineOrder ^ m_streamOrder) & 3u;
    if (differ == 0) return;
    for (size_t i = 0; i < n; ++i) {
        uint32_t v = values[i];
        if (differ & 2u) v = (v << 16) | (v >> 16);
        if (differ & 1u) v = ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);
        values[i] = v;
    }
}

size_t MFile::ReadU16s(uint16_t* values, size_t n) {
    size_t got = ReadItems(values, n, sizeof(uint16_t));
    SwapU16s(values, got);
    return got;
}

size_t MFile::ReadU32s(uint32_t* values, size_t n) {
    size_t got = ReadItems(values, n, sizeof(uint32_t));
    SwapU32s(values, got);
    return got;
}

// Swapped values go out through a small copy, a chunk at a time, so the caller's array is
// never touched and nothing is allocated.
template <class T, class Swap>
size_t MFile::WriteSwapped(const T* values, size_t n, Swap swap) {
    T chunk[kSwapChunk];
    size_t total = 0;
    while (total < n) {
        const size_t part = std::min(kSwapChunk, n - total);
        std::copy_n(values + total, part, chunk);
        (this->*swap)(chunk, part);
        const size_t put = WriteItems(chunk, part, sizeof(T));
        total += put;
        if (put < part) break;
    }
    return total;
}

size_t MFile::WriteU16s(const uint16_t* values, size_t n) {
    if (((m_machineOrder ^ m_streamOrder) & 1) == 0) return WriteItems(values, n, sizeof(uint16_t));
    return WriteSwapped(values, n, &MFile::SwapU16s);
}

size_t MFile::WriteU32s(const uint32_t* values, size_t n) {
    if (((m_machineOrder ^ m_streamOrder) & 3) == 0) return WriteItems(values, n, sizeof(uint32_t));
    return WriteSwapped(values, n, &MFile::SwapU32s);
}

size_t MFile::ReadSizedInt(uint32_t* dest, int width) {
    *dest = 0;
    if (width < 1 || width > 4) return 0;
    uint8_t bytes[4] = {};
    size_t got = ReadBytes(bytes, static_cast<size_t>(width));
    *dest = LoadLE32(bytes);
    return got;
}

bool MFile::CopyStream(MFile& source) {
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kCopyBlock]);
    if (!block) return false;
    for (;;) {
        size_t got = source.ReadBytes(block.get(), kCopyBlock);
        if (got > 0 && WriteBytes(block.get(), got) < got) return false;
        if (got < kCopyBlock) return true;
    }
}

bool MFile::IsReadable() const {
    uint16_t mode = m_mode & ~kModeTextFlag;
    return IsOpen() && (mode == kModeRead || mode == kModeReadWrite);
}

bool MFile::IsWritable() const {
    uint16_t mode = m_mode & ~kModeTextFlag;
    return IsOpen() && (mode == kModeWrite || mode == kModeReadWrite);
}

bool MFile::ReadI32(int32_t* v) {
    uint32_t raw = 0;
    if (!ReadU32(&raw)) return false;
    *v = static_cast<int32_t>(raw);
    return true;
}

bool MFile::ReadF32(float* v) {
    uint32_t raw = 0;
    if (!ReadU32(&raw)) return false;
    *v = std::bit_cast<float>(raw);
    return true;
}
