#include "foundation/MChunkHeader.h"

#include <cstring>
#include <limits>

#include "foundation/MFile.h"

namespace {

// Offset of the u32 length inside the header: after the 6 id bytes and the two version bytes.
constexpr int64_t kLengthOffset = 8;

}  // namespace

MChunkHeader::MChunkHeader(std::string_view id) : MChunkHeader(id, kLibraryMajor, kLibraryMinor) {}

MChunkHeader::MChunkHeader(std::string_view id, uint8_t major, uint8_t minor)
    : m_major(major), m_minor(minor) {
    // Ids are C texts: the first 0 byte ends one.
    for (size_t i = 0; i < kIdLength && i < id.size() && id[i] != '\0'; ++i) m_id[i] = id[i];
}

bool MChunkHeader::WriteHeader(MFile& stream) {
    const int64_t position = stream.Tell();
    // Without a position CloseChunk would later patch bytes somewhere else in the stream.
    if (position < 0) return false;
    uint8_t head[kLengthOffset];
    std::memcpy(head, m_id, kIdLength);
    head[6] = m_major;
    head[7] = m_minor;
    if (stream.WriteBytes(head, sizeof head) != sizeof head) return false;
    if (stream.WriteU32s(&m_length, 1) != 1) return false;
    m_headerPosition = position;
    m_dataPosition = position + kSize;
    m_writing = true;
    m_closed = false;
    return true;
}

bool MChunkHeader::ReadHeader(MFile& stream) {
    const int64_t position = stream.Tell();
    if (position < 0) return false;
    uint8_t head[kLengthOffset];
    uint32_t length = 0;
    if (stream.ReadBytes(head, sizeof head) != sizeof head) return false;
    if (stream.ReadU32s(&length, 1) != 1) return false;
    // The 6 bytes are kept as read, so a header written back is the same header; comparisons
    // stop at the first 0 byte.
    std::memcpy(m_id, head, kIdLength);
    m_id[kIdLength] = '\0';
    m_major = head[6];
    m_minor = head[7];
    m_length = length;
    m_headerPosition = position;
    m_dataPosition = position + kSize;
    m_writing = false;
    m_closed = false;
    return true;
}

bool MChunkHeader::CloseChunk(MFile& stream) {
    if (m_closed) return true;
    if (m_headerPosition < 0) return false;
    const int64_t end = stream.Tell();
    // A length that does not fit the u32 field would be written wrapped and mislead every
    // reader about where the next chunk starts.
    if (end < m_dataPosition ||
        end - m_dataPosition > int64_t{std::numeric_limits<uint32_t>::max()})
        return false;
    const uint32_t length = static_cast<uint32_t>(end - m_dataPosition);
    if (!stream.Seek(m_headerPosition + kLengthOffset, kSeekSet)) return false;
    if (stream.WriteU32s(&length, 1) != 1) return false;
    if (!stream.Seek(m_dataPosition + length, kSeekSet)) return false;
    m_length = length;
    m_closed = true;
    return true;
}

bool MChunkHeader::MatchHeader(const MChunkHeader& other, int mode) const {
    if (Id() != other.Id()) return false;
    if (mode == 0) return true;
    if (m_major < other.m_major) return false;
    if (mode == 1) return true;
    return m_major == other.m_major;
}

bool MChunkHeader::SameHeader(const MChunkHeader& other) const {
    return Id() == other.Id() && m_major == other.m_major;
}

std::string_view MChunkHeader::Id() const {
    // m_id[kIdLength] is always 0, so a terminator is always found.
    const char* end = static_cast<const char*>(std::memchr(m_id, '\0', sizeof m_id));
    return {m_id, static_cast<size_t>(end - m_id)};
}
