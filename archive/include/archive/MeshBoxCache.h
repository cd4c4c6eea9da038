#pragma once

// The bounding boxes of coded mesh streams, remembered between runs.
//
// A save fits the scene to every part's box, and the box of a part read from an archive is
// known only by walking its whole coded stream: adding one small part to an archive of big
// ones would otherwise walk every big one again. The box is a function of the stream's bytes
// alone, so it is remembered under a hash of those bytes (with their length and triangle
// count, which a lookup must match too) in one file of the user's cache folder. The file is
// only ever a shortcut: a missing, unreadable or damaged file, or one that cannot be written,
// makes the walk happen as before, and nothing a command reports depends on it.

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "mesh/MStlTypes.h"

class MeshBoxCache {
public:
    struct Key {
        uint64_t hashHigh = 0, hashLow = 0;  // XXH3-128 of the stream's bytes
        uint64_t length = 0;                 // of the stream, in bytes
        bool operator==(const Key&) const = default;
    };
    static Key KeyOf(std::span<const uint8_t> stream);

    // A cache kept in the file at `path` (its folder is made when first written); an empty
    // path remembers for this run only.
    explicit MeshBoxCache(std::string path);
    // The user's cache: "trivault/mesh-boxes" in $XDG_CACHE_HOME, or in ~/.cache; empty when
    // neither names a folder.
    static std::string UserPath();

    // The box remembered for a stream of `facets` triangles under `key`; false when there is
    // none (the file is read at the first lookup). Safe to call from several threads.
    bool Find(const Key& key, uint64_t facets, MStlBox* box);
    // Remembers a box; written to the file by Flush. Safe to call from several threads.
    void Remember(const Key& key, uint64_t facets, const MStlBox& box);
    // Appends what was remembered since the last flush to the file, under its lock; the file
    // is rewritten with its newer half when it would outgrow kMostBytes. Failures are silent.
    void Flush();

    // A bound on the file: 16384 boxes.
    static constexpr size_t kMostBytes = size_t(1) << 20;

private:
    struct Entry {
        uint64_t facets;
        MStlBox box;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const { return size_t(k.hashLow ^ (k.hashHigh >> 1)); }
    };
    void LoadLocked();

    std::string m_path;
    std::mutex m_mutex;
    bool m_loaded = false;
    std::unordered_map<Key, Entry, KeyHash> m_entries;
    std::vector<uint8_t> m_pending;  // records not yet in the file
};
