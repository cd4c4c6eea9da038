#pragma once

#include <cstdint>
#include <string_view>

class MFile;

// The in-memory record of one chunk header. A chunk in a stream is a 12-byte header and then
// `length` data bytes, all values little-endian:
//   u8[6] id     (shorter ids padded with 0 bytes; a 6-character id has no terminator)
//   u8    major
//   u8    minor
//   u32   length (data bytes after the header; the header itself is not counted)
// The data is either raw bytes ("DATA", "MUID") or a sequence of complete child chunks, with
// no padding and no end marker.
//
// A chunk is written as WriteHeader, its data (child chunks each closed before the parent),
// CloseChunk, which patches the length. Copying a header copies every field.
class MChunkHeader {
public:
    static constexpr int64_t kSize = 12;
    static constexpr size_t kIdLength = 6;
    // The version of the chunk library itself, given to headers built with an id only.
    static constexpr uint8_t kLibraryMajor = 2;
    static constexpr uint8_t kLibraryMinor = 1;

    // No id, version 1.0.
    MChunkHeader() = default;
    // Version 2.1. At most 6 characters of `id` are kept, up to its first 0 byte.
    explicit MChunkHeader(std::string_view id);
    MChunkHeader(std::string_view id, uint8_t major, uint8_t minor);

    // Writes the header at the current position with the length the record holds (0 for a
    // new header). On success the record is writing, not closed, and positioned; false on a
    // short write or a stream without a position, and the record is then unchanged.
    bool WriteHeader(MFile& stream);
    // Reads a header at the current position. False on a short read (how the end of a chunk
    // sequence shows); the record is then unchanged. Nothing is checked against the stream's
    // size here: that is the directory's business.
    bool ReadHeader(MFile& stream);
    // Patches the length to the bytes written since the data position and leaves the stream
    // at the end of the chunk. True at once when already closed. False, with the record left
    // as it was, when the header was never written or read, when the stream stands before the
    // data position or more than 4 GiB after it, or when a seek or the write fails (the length
    // field in the stream then stays as it was).
    bool CloseChunk(MFile& stream);

    // Called on a template with a listed entry as `other`. The ids must be equal (exact,
    // case-sensitive, up to the terminator). Mode 0: nothing more. Otherwise the entry's major
    // must not be newer than the template's; mode 1 stops there, any other mode (2 is the one
    // used) needs the majors equal. Minor versions are never compared.
    bool MatchHeader(const MChunkHeader& other, int mode) const;
    // Ids equal and majors equal.
    bool SameHeader(const MChunkHeader& other) const;

    // The id up to its terminator (at most 6 characters).
    std::string_view Id() const;
    bool HasId(std::string_view id) const { return Id() == id; }
    uint8_t Major() const { return m_major; }
    uint8_t Minor() const { return m_minor; }
    uint32_t Length() const { return m_length; }
    // Stream position of the header and of its data; -1 until written or read.
    int64_t HeaderPosition() const { return m_headerPosition; }
    int64_t DataPosition() const { return m_dataPosition; }
    // The position just past the chunk's data (meaningful once written or read).
    int64_t EndPosition() const { return m_dataPosition + m_length; }
    bool Writing() const { return m_writing; }
    bool Closed() const { return m_closed; }

private:
    char m_id[kIdLength + 1] = {};
    bool m_writing = false;
    bool m_closed = false;
    uint8_t m_major = 1;
    uint8_t m_minor = 0;
    int64_t m_headerPosition = -1;
    int64_t m_dataPosition = -1;
    uint32_t m_length = 0;
};
