/*
 * A byte stream in memory, over a malloc'd block that it owns and grows or over a lent block of
 * fixed size. Reads, writes and seeks share one position, which stays between 0 and the length,
 * while the length stays within the capacity. A write overwrites from the position on and extends
 * the length when it passes it. Reset starts the stream anew on either kind of block.
 */
#include "foundation/MMemFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "foundation/MLargePages.h"

namespace {

constexpr int64_t kMaxPosition = std::numeric_limits<int64_t>::max();

// count * size, or false when the product does not fit.
bool ByteCount(size_t count, size_t size, size_t* bytes) {
    return !__builtin_mul_overflow(count, size, bytes);
}

}  // namespace

MMemFile::MMemFile(std::span<const uint8_t> bytes) {
    // At least one byte, so an empty copy still counts as open.
    m_buffer = static_cast<uint8_t*>(std::malloc(std::max<size_t>(bytes.size(), 1)));
    if (m_buffer) {
        if (!bytes.empty()) std::memcpy(m_buffer, bytes.data(), bytes.size());
        m_capacity = static_cast<int64_t>(bytes.size());
        m_length = m_capacity;
    }
    m_mode = kModeRead;
}

MMemFile::~MMemFile() {
    if (m_ownsBuffer) std::free(m_buffer);
}

// A target outside 0 to the length is refused and the position stays; an unknown origin moves
// nothing yet reports success. With length 100, -30 from the end gives 70.
bool MMemFile::Seek(int64_t offset, int origin) {
    int64_t target = 0;
    switch (origin) {
        case kSeekSet:
            target = offset;
            break;
        case kSeekCur:
            if (__builtin_add_overflow(m_position, offset, &target)) return false;
            break;
        case kSeekEnd:
            if (offset > 0 || offset < -m_length) return false;
            m_position = m_length + offset;
            return true;
        default:
            return true;
    }
    if (target < 0 || target > m_length) return false;
    m_position = target;
    return true;
}

bool MMemFile::Reopen(uint16_t mode) {
    m_position = 0;
    m_mode = mode;
    return true;
}

size_t MMemFile::ReadItems(void* buffer, size_t count, size_t size) {
    if (!m_buffer || size == 0) return 0;
    size_t available = static_cast<size_t>(m_length - m_position);
    size_t bytes = 0;
    // A count that overflows or runs past the end is cut to what is left. With 10 bytes left, 4
    // items of 4 bytes copy all 10 and return 2, so the position can stop inside an item.
    if (!ByteCount(count, size, &bytes) || bytes > available) bytes = available;
    if (bytes > 0) std::memcpy(buffer, m_buffer + m_position, bytes);
    m_position += static_cast<int64_t>(bytes);
    return bytes / size;
}

size_t MMemFile::WriteItems(const void* buffer, size_t count, size_t size) {
    if (size == 0) return 0;
    size_t bytes = 0;
    size_t room = static_cast<size_t>(kMaxPosition - m_position);
    if (!ByteCount(count, size, &bytes) || bytes > room) {
        // No owned buffer can ever hold it; a lent one is clipped below anyway.
        if (m_ownsBuffer) return 0;
        bytes = room;
    }
    // From 0 up, m_failAfter is the number of bytes still accepted, lowered below by what is
    // stored; a negative value sets no limit.
    if (m_failAfter >= 0) bytes = std::min(bytes, static_cast<size_t>(m_failAfter));
    if (bytes == 0) return 0;

    int64_t need = m_position + static_cast<int64_t>(bytes);
    if (need >= m_capacity) {
        if (m_ownsBuffer) {
            if (!Grow(need)) return 0;
        } else {
            // A lent block cannot grow, so only what fits is stored and the result counts the
            // whole items in it.
            bytes = std::min(bytes, static_cast<size_t>(m_capacity - m_position));
        }
    }
    if (bytes > 0) std::memcpy(m_buffer + m_position, buffer, bytes);
    m_position += static_cast<int64_t>(bytes);
    m_length = std::max(m_length, m_position);
    if (m_failAfter >= 0) m_failAfter -= static_cast<int64_t>(bytes);
    return bytes / size;
}

bool MMemFile::Open(MFileName& /*name*/, uint16_t mode) {
    m_mode = mode;
    return true;
}

bool MMemFile::Reset(int64_t capacity, uint8_t* lent) {
    if (m_ownsBuffer) std::free(m_buffer);
    m_buffer = nullptr;
    capacity = std::max<int64_t>(capacity, 0);
    if (lent) {
        m_buffer = lent;
        m_ownsBuffer = false;
        // A lent block can be read in full at once, while an owned one starts empty.
        m_length = capacity;
    } else {
        // At least one byte, so a stream reset to capacity 0 still counts as open.
        m_buffer =
            static_cast<uint8_t*>(std::malloc(static_cast<size_t>(std::max<int64_t>(capacity, 1))));
        if (m_buffer) AdviseLargePages(m_buffer, size_t(capacity));
        m_ownsBuffer = true;
        m_length = 0;
    }
    m_capacity = m_buffer ? capacity : 0;
    m_position = 0;
    m_mode = kModeWrite;
    return m_buffer != nullptr;
}

// Half again, or exactly what is needed when that is more: amortised growth for long
// documents without doubling the memory of large ones.
bool MMemFile::Grow(int64_t need) {
    // Compared before adding, since the sum could overflow. From 1000 bytes, a need of 1200 gives
    // 1500 and a need of 4000 gives 4000.
    int64_t grown =
        m_capacity > kMaxPosition - m_capacity / 2 ? kMaxPosition : m_capacity + m_capacity / 2;
    int64_t capacity = std::max(grown, need);
    void* block = std::realloc(m_buffer, static_cast<size_t>(capacity));
    // A failed realloc leaves the old block as it was, so the stream keeps its contents.
    if (!block) return false;
    m_buffer = static_cast<uint8_t*>(block);
    AdviseLargePages(m_buffer + m_capacity, size_t(capacity - m_capacity));
    m_capacity = capacity;
    return true;
}
