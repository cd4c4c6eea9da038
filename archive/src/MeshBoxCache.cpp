/*
 * Remembers the bounding box of a mesh under the hash and length of its bytes, in memory and in a
 * file of fixed-size records. Find and Remember load the file on first use; Remember also queues
 * an encoded record, and only Flush writes the queue out, so boxes not flushed last no longer than
 * the object. One mutex guards the map, the queue and the loaded flag. Between processes, writers
 * take turns through a file lock, while loading takes none and relies on each record's check. File
 * errors are not reported: they only lead to misses.
 */
#include "archive/MeshBoxCache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "foundation/MEndian.h"

namespace {

// One box a record: "TVB1", the XXH32 of the other 56 bytes, then the key, the triangle count
// and the six coordinates, all little-endian. Records are appended whole, so the file is a
// whole number of them except after an append that was cut short, which the next append cuts
// off; a record whose check does not match is skipped.
constexpr size_t kRecord = 64;
constexpr char kMagic[4] = {'T', 'V', 'B', '1'};

void EncodeRecord(const MeshBoxCache::Key& key, uint64_t facets, const MStlBox& box,
                  uint8_t out[kRecord]) {
    std::memcpy(out, kMagic, 4);
    StoreLE64(out + 8, key.hashHigh);
    StoreLE64(out + 16, key.hashLow);
    StoreLE64(out + 24, key.length);
    StoreLE64(out + 32, facets);
    const int32_t v[6] = {box.minX, box.maxX, box.minY, box.maxY, box.minZ, box.maxZ};
    for (int i = 0; i < 6; ++i) StoreLE32(out + 40 + 4 * i, uint32_t(v[i]));
    // Comes last because the check covers bytes 8 to 63, which must all be filled in by now.
    StoreLE32(out + 4, XXH32(out + 8, kRecord - 8, 0));
}

bool DecodeRecord(const uint8_t in[kRecord], MeshBoxCache::Key* key, uint64_t* facets,
                  MStlBox* box) {
    if (std::memcmp(in, kMagic, 4) != 0 || LoadLE32(in + 4) != XXH32(in + 8, kRecord - 8, 0))
        return false;
    key->hashHigh = LoadLE64(in + 8);
    key->hashLow = LoadLE64(in + 16);
    key->length = LoadLE64(in + 24);
    *facets = LoadLE64(in + 32);
    int32_t v[6];
    for (int i = 0; i < 6; ++i) v[i] = int32_t(LoadLE32(in + 40 + 4 * i));
    *box = MStlBox{v[0], v[1], v[2], v[3], v[4], v[5]};
    return true;
}

bool ReadAll(int fd, std::vector<uint8_t>* bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Bounds the memory an oversized file can take: records past twice kMostBytes are not read.
    bytes->resize(size_t(std::min<off_t>(st.st_size, off_t(2 * MeshBoxCache::kMostBytes))));
    size_t got = 0;
    while (got < bytes->size()) {
        const ssize_t n = ::pread(fd, bytes->data() + got, bytes->size() - got, off_t(got));
        // An early end or a read error is no failure here; the bytes read so far are kept.
        if (n <= 0) break;
        got += size_t(n);
    }
    // Drops a partial record at the end: of 150 bytes, 128 stay, which is two records.
    bytes->resize(got - got % kRecord);
    return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w <= 0) return false;
        data += w;
        n -= size_t(w);
    }
    return true;
}

}  // namespace

MeshBoxCache::Key MeshBoxCache::KeyOf(std::span<const uint8_t> stream) {
    const XXH128_hash_t h = XXH3_128bits(stream.data(), stream.size());
    return Key{h.high64, h.low64, uint64_t(stream.size())};
}

MeshBoxCache::MeshBoxCache(std::string path) : m_path(std::move(path)) {}

std::string MeshBoxCache::UserPath() {
    std::string folder;
    // A relative or empty value is passed over. With neither variable usable the path is empty,
    // and a cache given an empty path works in memory only.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/')
        folder = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home == '/')
        folder = std::string(home) + "/.cache";
    else
        return {};
    return folder + "/trivault/mesh-boxes";
}

void MeshBoxCache::LoadLocked() {
    if (m_loaded) return;
    // Set before the file is tried, so a missing or unreadable file is tried once and not at every
    // lookup.
    m_loaded = true;
    if (m_path.empty()) return;
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    std::vector<uint8_t> bytes;
    const bool read = ReadAll(fd, &bytes);
    ::close(fd);
    if (!read) return;
    for (size_t at = 0; at + kRecord <= bytes.size(); at += kRecord) {
        Key key;
        Entry entry{};
        // Records are read oldest first, so for a repeated key the one appended last wins.
        if (DecodeRecord(bytes.data() + at, &key, &entry.facets, &entry.box))
            m_entries[key] = entry;
    }
}

bool MeshBoxCache::Find(const Key& key, uint64_t facets, MStlBox* box) {
    std::lock_guard<std::mutex> lock(m_mutex);
    LoadLocked();
    const auto it = m_entries.find(key);
    // The same key with another triangle count is a miss, and the caller's box stays untouched.
    if (it == m_entries.end() || it->second.facets != facets) return false;
    *box = it->second.box;
    return true;
}

void MeshBoxCache::Remember(const Key& key, uint64_t facets, const MStlBox& box) {
    std::lock_guard<std::mutex> lock(m_mutex);
    LoadLocked();
    const auto it = m_entries.find(key);
    // Repeating a known box queues nothing, which keeps the file from growing; a changed one gets
    // a new record that overrides the old at the next load.
    if (it != m_entries.end() && it->second.facets == facets && it->second.box == box) return;
    m_entries[key] = Entry{facets, box};
    uint8_t record[kRecord];
    EncodeRecord(key, facets, box, record);
    m_pending.insert(m_pending.end(), record, record + kRecord);
}

void MeshBoxCache::Flush() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pending.empty() || m_path.empty()) return;
    std::vector<uint8_t> pending;
    // The queue is emptied before the file is touched, so if a later step fails these records are
    // not tried again, though their boxes stay in m_entries.
    pending.swap(m_pending);
    const std::filesystem::path file(m_path);
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    ::chmod(file.parent_path().c_str(), 0700);
    // Appending makes each write land at the current end, so no seek is needed after the
    // truncations below; read access is for ReadAll.
    const int fd =
        ::open(m_path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    // Other runs append to the same file: one at a time, each from a whole record on.
    if (::flock(fd, LOCK_EX) != 0) {
        ::close(fd);
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const size_t size = size_t(st.st_size);
        // A leftover of a cut-short append would shift every later record off its 64-byte place: a
        // file of 200 bytes is cut to 192 first.
        bool ok = size % kRecord == 0 || ::ftruncate(fd, off_t(size - size % kRecord)) == 0;
        if (ok && size + pending.size() > kMostBytes) {
            // Rewritten in place, under the lock every writer takes: of the boxes it held and
            // the new ones, the newer half of what it may hold stays.
            std::vector<uint8_t> bytes;
            ok = ReadAll(fd, &bytes);
            bytes.insert(bytes.end(), pending.begin(), pending.end());
            // Rounded down to whole records, so that the kept tail starts on a record boundary.
            const size_t keep = std::min(bytes.size(), kMostBytes / 2 / kRecord * kRecord);
            pending.assign(bytes.end() - ptrdiff_t(keep), bytes.end());
            ok = ok && ::ftruncate(fd, 0) == 0;
        }
        if (ok) (void)WriteAll(fd, pending.data(), pending.size());
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
}
