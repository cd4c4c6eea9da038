#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

class MFileName;

static_assert(std::endian::native == std::endian::little,
              "the stream byte-order rule assumes a little-endian machine");

// Error codes kept in a stream (GetError). They are pinned: documents and callers compare them.
enum MFileError : int32_t {
    kFileErrNone = 0,
    kFileErrNotFound = 2,     // ENOENT
    kFileErrTooManyOpen = 4,  // EMFILE
    kFileErrAccess = 5,       // EACCES
    kFileErrBadHandle = 6,    // EBADF
    kFileErrNoSpace = 29,     // ENOSPC
    kFileErrExists = 31,      // EEXIST
    kFileErrOther = -1,
    kFileErrCorrupt = -2,  // the data read does not follow its format (set by readers)
};

// Maps a C-library errno value to the stream's error code.
int32_t MFileErrorFromErrno(int err);

// Open modes; the text flag is masked off wherever a mode is compared.
enum MFileMode : uint16_t {
    kModeNone = 0,
    kModeRead = 1,       // "rb"
    kModeWrite = 2,      // "wb" ("wt" with the text flag)
    kModeReadWrite = 3,  // "rb+", and "wb+" when the file does not exist
    kModeAppend = 4,     // "ab"
    kModeTextFlag = 0x1000,
};

enum MFileOrigin : int { kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2 };

// A byte stream over a buffered C-library file. MMemFile derives from it; readers and writers
// use only the twelve virtual operations (in this slot order) and the helpers built on them,
// so a document can be built in memory and read back from a file without a difference.
// Streams never throw: operations report by their results and keep the first failure of a
// read, write or seek in the error code.
class MFile {
public:
    MFile() = default;
    MFile(const MFile&) = delete;
    MFile& operator=(const MFile&) = delete;
    virtual ~MFile();

    // Slots 0..11.
    virtual bool Seek(int64_t offset, int origin);
    virtual int64_t Tell();
    virtual void Flush();
    virtual void Close();
    virtual bool Reopen(uint16_t mode);
    virtual int64_t Length();
    virtual bool IsOpen() const;
    virtual int32_t GetError() const;
    virtual void ClearError();
    // Return the number of complete items transferred.
    virtual size_t ReadItems(void* buffer, size_t count, size_t size);
    virtual size_t WriteItems(const void* buffer, size_t count, size_t size);
    virtual bool Open(MFileName& name, uint16_t mode);

    // Built on the slots above, so they work on every stream class.
    size_t ReadBytes(void* buffer, size_t n) { return ReadItems(buffer, n, 1); }
    size_t WriteBytes(const void* buffer, size_t n) { return WriteItems(buffer, n, 1); }
    size_t ReadU16s(uint16_t* values, size_t n);
    size_t WriteU16s(const uint16_t* values, size_t n);
    size_t ReadU32s(uint32_t* values, size_t n);
    size_t WriteU32s(const uint32_t* values, size_t n);
    // dest := 0, then `width` (1..4) bytes into its low end, little-endian. Returns bytes read.
    size_t ReadSizedInt(uint32_t* dest, int width);
    // Copies the rest of `source` (from its position) to this stream in 64 KiB blocks; false
    // when a block could not be written completely.
    bool CopyStream(MFile& source);
    bool IsReadable() const;
    bool IsWritable() const;

    // Typed little-endian values; each returns false on a short transfer.
    bool ReadU8(uint8_t* v) { return ReadBytes(v, 1) == 1; }
    bool ReadU16(uint16_t* v) { return ReadU16s(v, 1) == 1; }
    bool ReadU32(uint32_t* v) { return ReadU32s(v, 1) == 1; }
    bool ReadI32(int32_t* v);
    bool ReadF32(float* v);
    bool WriteU8(uint8_t v) { return WriteBytes(&v, 1) == 1; }
    bool WriteU16(uint16_t v) { return WriteU16s(&v, 1) == 1; }
    bool WriteU32(uint32_t v) { return WriteU32s(&v, 1) == 1; }
    bool WriteI32(int32_t v) { return WriteU32(static_cast<uint32_t>(v)); }
    bool WriteF32(float v) { return WriteU32(std::bit_cast<uint32_t>(v)); }

    // The byte-order descriptor: machine order and stream order, both 7 unless changed. Values
    // are swapped only when the two differ (bit 0: bytes of 16-bit units; bit 1: halves of
    // 32-bit values); nothing in the program sets another value.
    uint8_t MachineOrder() const { return m_machineOrder; }
    uint8_t StreamOrder() const { return m_streamOrder; }
    void SetByteOrder(uint8_t machine, uint8_t stream) {
        m_machineOrder = machine;
        m_streamOrder = stream;
    }

    uint16_t Mode() const { return m_mode; }
    const std::string& FileName() const { return m_fileName; }
    // The open C-library file, or null (always null for memory streams).
    std::FILE* Handle() const { return m_file; }

    // Records `code` unless an error is already recorded; readers use it to mark data that
    // does not follow its format.
    void RecordError(int32_t code) {
        if (m_error == kFileErrNone) m_error = code;
    }

protected:
    uint16_t m_mode = kModeNone;
    int32_t m_error = kFileErrNone;

private:
    void SwapU16s(uint16_t* values, size_t n) const;
    void SwapU32s(uint32_t* values, size_t n) const;
    template <class T, class Swap>
    size_t WriteSwapped(const T* values, size_t n, Swap swap);

    uint8_t m_machineOrder = 7;
    uint8_t m_streamOrder = 7;
    std::string m_fileName;
    std::FILE* m_file = nullptr;
};
