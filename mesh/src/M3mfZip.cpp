// The zip directory of a 3MF package, read only far enough to bound what it unpacks to.

#include "M3mfZip.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace mesh::detail {
namespace {

constexpr uint64_t kUnpackedPerByte = 64;
constexpr uint64_t kUnpackedAllowance = uint64_t(64) << 10;
constexpr uint64_t kUnpackedCap = uint64_t(4) << 30;

// Signatures as Le reads them: the bytes 50 4b 05 06 in the file give 0x06054b50.
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kEntrySignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
// Sizes of the fixed parts only. Names, extra fields and comments follow them, with their lengths
// stated in the fixed part.
constexpr size_t kEndSize = 22, kZip64LocatorSize = 20, kZip64EndSize = 56;
constexpr size_t kEntrySize = 46, kLocalSize = 30;

// Reads a little-endian number of up to 8 bytes from the last byte down, whatever the host's byte
// order or the alignment of `p`. The bytes 34 12 give 0x12 first, then 0x1234.
uint64_t Le(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

class Fd {
public:
    // A failed open leaves -1, which Ok tells and the destructor skips.
    explicit Fd(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    bool Ok() const { return m_fd >= 0; }
    // Moves the descriptor's own position, which does not matter because Read passes its offset to
    // pread each time. An error counts as size 0, in which FindDirectory finds no directory.
    uint64_t Size() const {
        const off_t end = ::lseek(m_fd, 0, SEEK_END);
        return end < 0 ? 0 : uint64_t(end);
    }
    // True when all `n` bytes at `offset` were read.
    bool Read(uint64_t offset, void* to, size_t n) const {
        auto* p = static_cast<uint8_t*>(to);
        while (n > 0) {
            const ssize_t got = ::pread(m_fd, p, n, off_t(offset));
            // pread may give fewer bytes than asked, so the loop goes on with the rest. Zero means
            // the end of the file and fails like an error; the buffer may then be partly filled.
            if (got <= 0) return false;
            p += got;
            n -= size_t(got);
            offset += uint64_t(got);
        }
        return true;
    }

private:
    int m_fd;
};

// What the directory says of an entry; `local` is the offset of its local header in the file.
struct Entry {
    std::string name;
    uint16_t method = 0;
    uint64_t packed = 0, unpacked = 0, local = 0;
};

std::string Megabytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
    return text;
}

std::string Kilobytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f KB", double(bytes) / 1e3);
    return text;
}

Status Damaged(const std::string& what) {
    return Status::InvalidArgument("3MF package is damaged: " + what);
}

// The 64-bit sizes of an entry whose 32-bit fields are saturated, from its zip64 extra field.
bool ReadZip64Extra(const uint8_t* extra, size_t length, Entry* e) {
    for (size_t at = 0; at + 4 <= length;) {
        const uint64_t id = Le(extra + at, 2), size = Le(extra + at + 2, 2);
        // Tested before the field's content is read, so a size running past the extra data is
        // refused rather than followed.
        if (at + 4 + size > length) return false;
        if (id == 1) {
            const uint8_t* p = extra + at + 4;
            size_t left = size_t(size);
            // The order is fixed by the zip format, and only saturated values are present. If
            // `local` alone is saturated, its value is in the first 8 bytes, not the third 8.
            for (uint64_t* field : {&e->unpacked, &e->packed, &e->local}) {
                if (*field != 0xFFFFFFFF) continue;
                if (left < 8) return false;
                *field = Le(p, 8);
                p += 8;
                left -= 8;
            }
            return true;
        }
        at += 4 + size_t(size);
    }
    // No zip64 field was found, which is in order only if no value needed one.
    return e->unpacked != 0xFFFFFFFF && e->packed != 0xFFFFFFFF && e->local != 0xFFFFFFFF;
}

// Where the directory is and how many entries it holds; false when this is no zip.
bool FindDirectory(const Fd& file, uint64_t size, uint64_t* offset, uint64_t* length,
                   uint64_t* entries) {
    // The end record is followed by a comment of at most 65535 bytes, so it starts within the last
    // 22 + 65535 = 65557 bytes.
    const uint64_t tail = std::min<uint64_t>(size, kEndSize + 0xFFFF);
    std::vector<uint8_t> end(tail);
    if (tail < kEndSize || !file.Read(size - tail, end.data(), tail)) return false;
    // Runs backwards, so the record nearest the end is taken. The first position tried is tail -
    // 22, where a whole record just fits; position 0 is tried too, as the test comes before the
    // decrement.
    for (size_t at = tail - kEndSize + 1; at-- > 0;) {
        const uint8_t* p = end.data() + at;
        if (Le(p, 4) != kEndSignature) continue;
        *entries = Le(p + 10, 2);
        *length = Le(p + 12, 4);
        *offset = Le(p + 16, 4);
        if (*entries != 0xFFFF && *length != 0xFFFFFFFF && *offset != 0xFFFFFFFF) return true;
        // Saturated fields: the zip64 end record holds the real ones.
        const uint64_t endAt = size - tail + at;
        // The locator lies directly before the end record, and its bytes 8 to 15 give the offset
        // of the zip64 end record.
        uint8_t locator[kZip64LocatorSize], end64[kZip64EndSize];
        if (endAt < kZip64LocatorSize ||
            !file.Read(endAt - kZip64LocatorSize, locator, sizeof locator) ||
            Le(locator, 4) != kZip64LocatorSignature ||
            !file.Read(Le(locator + 8, 8), end64, sizeof end64) ||
            Le(end64, 4) != kZip64EndSignature)
            return false;
        *entries = Le(end64 + 32, 8);
        *length = Le(end64 + 40, 8);
        *offset = Le(end64 + 48, 8);
        return true;
    }
    return false;
}

// Inflates the entry without keeping what it gives, and refuses it when it gives more than
// its directory entry declares.
Status CheckEntry(const Fd& file, const Entry& e) {
    uint8_t local[kLocalSize];
    if (!file.Read(e.local, local, sizeof local) || Le(local, 4) != kLocalSignature)
        return Damaged("entry \"" + e.name + "\" has no local header");
    // The lengths come from the local header, since its extra field may differ in length from the
    // directory's. A header at 1000 with a name of 20 bytes and no extra field puts the data at
    // 1050.
    const uint64_t data = e.local + kLocalSize + Le(local + 26, 2) + Le(local + 28, 2);
    if (e.method == 0) {
        // Stored data is its own unpacked form, so equal sizes are all there is to check; the
        // caller has already held `packed` to the file's size.
        if (e.packed != e.unpacked)
            return Damaged("stored entry \"" + e.name + "\" declares two sizes");
        return Status::Ok();
    }
    if (e.method != 8)
        return Status::InvalidArgument("3MF package entry \"" + e.name +
                                       "\" uses compression method " + std::to_string(e.method) +
                                       "; a 3MF package is stored or deflated");
    z_stream z{};
    // Negative window bits ask for raw deflate data, which is what a zip holds, without zlib's
    // header and checksum.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return Status::IoError("3MF: zlib cannot start");
    std::vector<uint8_t> in(64 << 10), out(256 << 10);
    uint64_t read = 0, given = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (z.avail_in == 0) {
            // Never reads past the entry's packed bytes. Once they are used up `n` is 0 and the
            // loop ends, even if the stream has not.
            const size_t n = size_t(std::min<uint64_t>(in.size(), e.packed - read));
            if (n == 0 || !file.Read(data + read, in.data(), n)) break;
            read += n;
            z.next_in = in.data();
            z.avail_in = uInt(n);
        }
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        given += out.size() - z.avail_out;
        // Checked after each round, so at most one output buffer is inflated beyond the declared
        // size. Every way out of the loop passes inflateEnd below, and the verdict is given after
        // it.
        if (given > e.unpacked || (rc != Z_OK && rc != Z_STREAM_END)) break;
    }
    inflateEnd(&z);
    if (given > e.unpacked)
        return Status::InvalidArgument("3MF package entry \"" + e.name + "\" unpacks past the " +
                                       std::to_string(e.unpacked) +
                                       " bytes its directory declares");
    // A short or broken stream is lib3mf's to report; it cannot swell.
    return Status::Ok();
}

}  // namespace

// A 10,000-byte file may unpack to 65536 + 64 * 10000 = 705536 bytes; the cap of 4 GiB takes over
// at 67,107,840 bytes.
uint64_t Max3mfUnpacked(uint64_t fileBytes) {
    return std::min(kUnpackedCap, kUnpackedAllowance + kUnpackedPerByte * fileBytes);
}

// Goes from cheap to costly: the directory's place, its entries, their declared sum, and only then
// the inflating.
Status Check3mfUnpacked(const std::string& path) {
    Fd file(path);
    if (!file.Ok()) return Status::Ok();  // lib3mf names the file it cannot open
    const uint64_t size = file.Size();
    uint64_t offset = 0, length = 0, count = 0;
    // A file without a zip directory is not judged here; ModelReader::Open goes on to lib3mf,
    // which reports it.
    if (!FindDirectory(file, size, &offset, &length, &count)) return Status::Ok();
    // Every entry takes at least its fixed header in the directory, which the file must hold.
    if (offset > size || length > size - offset || count > length / kEntrySize)
        return Damaged("its directory lies outside the file");
    // By now `length` is at most the file's size, which bounds this allocation, and `count` fits
    // the directory: 460 bytes allow no more than 10 entries.
    std::vector<uint8_t> directory(static_cast<size_t>(length));
    if (!file.Read(offset, directory.data(), directory.size()))
        return Damaged("its directory cannot be read");
    std::vector<Entry> entries;
    uint64_t declared = 0;
    for (size_t at = 0; entries.size() < count;) {
        const uint8_t* p = directory.data() + at;
        // The fixed header must fit before any of its fields is read, so the length test stands
        // first.
        if (at + kEntrySize > length || Le(p, 4) != kEntrySignature)
            return Damaged("entry " + std::to_string(entries.size()) + " of its directory");
        const size_t nameLength = size_t(Le(p + 28, 2)), extraLength = size_t(Le(p + 30, 2)),
                     commentLength = size_t(Le(p + 32, 2));
        if (at + kEntrySize + nameLength + extraLength + commentLength > length)
            return Damaged("entry " + std::to_string(entries.size()) + " of its directory");
        Entry e;
        e.method = uint16_t(Le(p + 10, 2));
        e.packed = Le(p + 20, 4);
        e.unpacked = Le(p + 24, 4);
        e.local = Le(p + 42, 4);
        e.name.assign(reinterpret_cast<const char*>(p + kEntrySize), nameLength);
        // Must precede the tests and the sum below, which need the real sizes and not the
        // saturated 0xFFFFFFFF.
        if (!ReadZip64Extra(p + kEntrySize + nameLength, extraLength, &e))
            return Damaged("entry \"" + e.name + "\" has a broken zip64 field");
        if (e.packed > size || e.local > size)
            return Damaged("entry \"" + e.name + "\" lies outside the file");
        declared += e.unpacked;
        entries.push_back(std::move(e));
        at += kEntrySize + nameLength + extraLength + commentLength;
    }
    if (declared > Max3mfUnpacked(size))
        return Status::InvalidArgument("3MF package declares " + Megabytes(declared) +
                                       " unpacked from a " + Kilobytes(size) + " file");
    // The sum above rests on what the directory declares; this pass holds each entry to it by
    // inflating the data.
    for (const Entry& e : entries)
        if (Status s = CheckEntry(file, e); !s.ok()) return s;
    return Status::Ok();
}

}  // namespace mesh::detail
