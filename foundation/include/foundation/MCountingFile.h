#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/MFile.h"

// A stream that keeps no bytes, only where they would go: writing an object to it tells the
// layout a real write would give (where each part of it lands, how long it is) at the cost of
// the framing alone. Reads give nothing; seeks stay within what was written.
class MCountingFile final : public MFile {
public:
    MCountingFile() { m_mode = kModeWrite; }

    bool Seek(int64_t offset, int origin) override {
        const int64_t base = origin == kSeekSet ? 0 : origin == kSeekCur ? m_position : m_length;
        if (offset < -base || offset > m_length - base) return false;
        m_position = base + offset;
        return true;
    }
    int64_t Tell() override { return m_position; }
    void Flush() override {}
    void Close() override {}
    bool Reopen(uint16_t mode) override {
        m_mode = mode;
        m_position = 0;
        return true;
    }
    int64_t Length() override { return m_length; }
    bool IsOpen() const override { return true; }
    size_t ReadItems(void*, size_t, size_t) override { return 0; }
    size_t WriteItems(const void*, size_t count, size_t size) override {
        m_position += int64_t(count * size);
        if (m_position > m_length) m_length = m_position;
        return count;
    }
    bool Open(MFileName&, uint16_t) override { return false; }

private:
    int64_t m_position = 0;
    int64_t m_length = 0;
};
