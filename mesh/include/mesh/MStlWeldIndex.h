#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "mesh/MStlTypes.h"

namespace mesh::detail {

// The weld index of a mesh: finds the vertex at a grid position. Open addressing with linear
// probing, at most half full, sized to the keys asked for rather than to a power of two. Each slot
// carries its key, so a probe never touches the vertex records; a control byte per slot (0 for
// empty, else 0x80 and seven bits of the hash) lives in an array of its own, 1/17 the size of the
// slots, so that a probe for an absent key usually ends there without loading a slot. Positions are
// the only key: vertices forced to a higher serial are kept elsewhere by the mesh.
class MStlWeldIndex {
public:
    static uint64_t Hash(int32_t x, int32_t y, int32_t z) {
        uint64_t h = (uint64_t(uint32_t(x)) << 32 | uint32_t(y)) * 0x9E3779B97F4A7C15ull;
        h ^= uint64_t(uint32_t(z)) * 0xC2B2AE3D27D4EB4Full;
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        return h ^ (h >> 32);
    }

    bool Empty() const { return m_capacity == 0; }
    // True when one more insertion would take the table past half full.
    bool Full() const { return (m_used + 1) * 2 > m_capacity; }
    size_t Capacity() const { return m_capacity; }

    // Frees the table.
    void Release() {
        m_slots.reset();
        m_control.reset();
        m_capacity = m_used = 0;
    }

    // Makes an empty table with room for `count` keys.
    void Reset(size_t count) {
        const size_t capacity = std::max<size_t>(64, count * 2 + 2);
        m_slots.reset(new Slot[capacity]);
        m_control.reset(new uint8_t[capacity]);
        std::memset(m_control.get(), 0, capacity);
        m_capacity = capacity;
        m_used = 0;
    }

    // The vertex at (x, y, z), or kNoRef; when absent, `*where` is the slot to insert it at.
    MStlVertexRef Find(int32_t x, int32_t y, int32_t z, uint64_t hash, size_t* where) const {
        const uint8_t tag = Tag(hash);
        for (size_t slot = SlotOf(hash);; slot = slot + 1 == m_capacity ? 0 : slot + 1) {
            const uint8_t c = m_control[slot];
            if (c == 0) {
                *where = slot;
                return kNoRef;
            }
            if (c == tag) {
                const Slot& s = m_slots[slot];
                if (s.x == x && s.y == y && s.z == z) return s.ref;
            }
        }
    }

    // Requires: the slot came from Find for this key and nothing was inserted since.
    void InsertAt(size_t slot, int32_t x, int32_t y, int32_t z, uint64_t hash, MStlVertexRef r) {
        m_control[slot] = Tag(hash);
        m_slots[slot] = {x, y, z, r};
        ++m_used;
    }

    // Requires: the key is absent and the table is not Full.
    void Insert(int32_t x, int32_t y, int32_t z, MStlVertexRef r) {
        const uint64_t hash = Hash(x, y, z);
        size_t where = 0;
        Find(x, y, z, hash, &where);
        InsertAt(where, x, y, z, hash, r);
    }

    // Asks for the control byte and slot of `hash` ahead of their use. Written as an
    // instruction of its own: GCC drops a __builtin_prefetch that stands alone in a branch.
    void Prefetch(uint64_t hash) const {
        if (m_capacity == 0) return;
        const size_t slot = SlotOf(hash);
        PrefetchLine(&m_control[slot]);
        PrefetchLine(&m_slots[slot]);
    }

private:
    struct Slot {
        int32_t x, y, z;
        MStlVertexRef ref;
    };

    static uint8_t Tag(uint64_t hash) { return uint8_t(0x80 | (hash >> 57)); }
    // 32 bits of the hash below the tag's, scaled to the capacity: where the slot's leading
    // bits were the tag's, neighbouring slots would tend to share a tag. (Beyond 2^32 slots
    // the product wraps; the slot is still one, the same for every probe of the key.)
    size_t SlotOf(uint64_t hash) const { return (hash >> 25 & 0xFFFFFFFFu) * m_capacity >> 32; }

    static void PrefetchLine(const void* p) {
#if defined(__x86_64__)
        asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
        __builtin_prefetch(p);
#endif
    }

    std::unique_ptr<Slot[]> m_slots;
    std::unique_ptr<uint8_t[]> m_control;
    size_t m_capacity = 0;
    size_t m_used = 0;
};

}  // namespace mesh::detail
