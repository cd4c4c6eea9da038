#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/MEndian.h"
#include "foundation/MFile.h"
#include "mesh/MStlCodec.h"

namespace mesh::detail {

// Collects a writer's output and hands it to the stream in large blocks, so that a mesh is
// not written one virtual call per value. With a limit, everything is held until Finish and
// no byte beyond the limit is taken: a write that would pass it is dropped and Over() turns
// true, so a caller can give up with the stream untouched and memory bounded by the limit.
// A watcher is shown what is held each time it has grown by another block.
class MStlBlockWriter {
public:
    static constexpr size_t kBlock = size_t(1) << 16;

    explicit MStlBlockWriter(MFile& stream, uint64_t limit = 0,
                             MCodedStreamWatcher* watcher = nullptr)
        : m_stream(stream),
          m_limit(limit),
          m_watcher(limit != 0 ? watcher : nullptr),
          m_drainAt(limit == 0 || m_watcher ? kBlock : SIZE_MAX) {
        m_buffer.reserve(kBlock + 64);
    }
    MStlBlockWriter(const MStlBlockWriter&) = delete;
    MStlBlockWriter& operator=(const MStlBlockWriter&) = delete;

    void Byte(uint8_t b) {
        if (!Room(1)) return;
        m_buffer.push_back(b);
        if (m_buffer.size() >= m_drainAt) Drain();
    }
    void Raw(const uint8_t* p, size_t n) {
        if (!Room(n)) return;
        m_buffer.insert(m_buffer.end(), p, p + n);
        if (m_buffer.size() >= m_drainAt) Drain();
    }
    // `width` (1..4) low bytes of v, little-endian.
    void Sized(uint32_t v, int width) {
        uint8_t bytes[4];
        StoreLE32(bytes, v);
        Raw(bytes, size_t(width));
    }
    void U32(uint32_t v) { Sized(v, 4); }

    // A write was dropped at the limit.
    bool Over() const { return m_over; }
    // Hands over the rest and flushes; false when the stream took fewer bytes than it was
    // given at some point. Requires: !Over().
    bool Finish() {
        m_limit = 0;
        m_drainAt = kBlock;
        Drain();
        m_stream.Flush();
        return m_ok;
    }

private:
    bool Room(size_t n) {
        if (m_limit == 0) return true;
        if (m_buffer.size() + n > m_limit) {
            m_over = true;
            return false;
        }
        return true;
    }
    void Drain() {
        // Held back while a limit may still be reached: only shown, once a block more is held.
        if (m_limit != 0) {
            m_drainAt = m_buffer.size() / kBlock * kBlock + kBlock;
            m_watcher->Written(m_buffer);
            return;
        }
        if (m_buffer.empty()) return;
        if (m_stream.WriteBytes(m_buffer.data(), m_buffer.size()) != m_buffer.size()) m_ok = false;
        m_buffer.clear();
    }

    MFile& m_stream;
    uint64_t m_limit;
    MCodedStreamWatcher* m_watcher;
    // The length at which the buffer is next handed over (or, held, shown to the watcher).
    size_t m_drainAt;
    std::vector<uint8_t> m_buffer;
    bool m_ok = true;
    bool m_over = false;
};

}  // namespace mesh::detail
