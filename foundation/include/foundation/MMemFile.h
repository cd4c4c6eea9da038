#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "foundation/MFile.h"

// A growable memory stream. It either owns its buffer (grown by half again when a write needs
// more room) or works on a buffer lent by the caller (writes are clipped to it). A memory
// stream records no errors of its own: reads at the end return 0, seeks out of range fail.
class MMemFile : public MFile {
public:
    MMemFile() = default;
    // A stream over a copy of `bytes`, open for reading at position 0.
    explicit MMemFile(std::span<const uint8_t> bytes);
    ~MMemFile() override;

    bool Seek(int64_t offset, int origin) override;
    int64_t Tell() override { return m_position; }
    void Flush() override {}
    void Close() override {}
    bool Reopen(uint16_t mode) override;
    int64_t Length() override { return m_length; }
    bool IsOpen() const override { return m_buffer != nullptr; }
    size_t ReadItems(void* buffer, size_t count, size_t size) override;
    size_t WriteItems(const void* buffer, size_t count, size_t size) override;
    bool Open(MFileName& name, uint16_t mode) override;

    // Frees an owned buffer. With `lent`, works on those `capacity` bytes (taken as valid
    // data, not freed by the stream); without, on a new owned block of `capacity` bytes with
    // length 0. Position 0, mode write. Returns true.
    bool Reset(int64_t capacity, uint8_t* lent = nullptr);

    // Test hook: after `bytes` more bytes have been written, every write transfers nothing,
    // as a full disk would. Negative switches it off.
    void FailWritesAfter(int64_t bytes) { m_failAfter = bytes; }

    uint8_t* GetBuffer() { return m_buffer; }
    const uint8_t* GetBuffer() const { return m_buffer; }
    int64_t Capacity() const { return m_capacity; }
    // The valid bytes, [0, Length()).
    std::span<const uint8_t> Bytes() const { return {m_buffer, static_cast<size_t>(m_length)}; }

private:
    bool Grow(int64_t need);

    uint8_t* m_buffer = nullptr;
    int64_t m_capacity = 0;
    int64_t m_position = 0;
    bool m_ownsBuffer = true;
    int64_t m_length = 0;
    int64_t m_failAfter = -1;
};
