#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class MFile;

// The text of names inside document objects. It always owns its bytes; text that is only
// borrowed is passed as std::string_view instead. The text may hold any bytes, 0 included;
// Text() is terminated after Length() bytes for C interfaces.
class MString {
public:
    MString() = default;
    explicit MString(std::string_view text) : m_text(text) {}

    MString& operator=(std::string_view text) {
        m_text.assign(text);
        return *this;
    }

    const char* Text() const { return m_text.c_str(); }
    std::string_view View() const { return m_text; }
    size_t Length() const { return m_text.size(); }
    size_t Capacity() const { return m_text.capacity(); }
    bool IsEmpty() const { return m_text.empty(); }
    void Clear() { m_text.clear(); }

    friend bool operator==(const MString& a, const MString& b) = default;
    friend bool operator==(const MString& a, std::string_view b) { return a.m_text == b; }

private:
    friend bool ReadString(MString& text, MFile& stream);

    std::string m_text;
};

// String record: u16 length n (little-endian), then n bytes of text; no terminator, no
// padding. The empty string is 00 00.
constexpr size_t kMaxStringRecord = 65535;

// Writes `text` as a string record. False on a short write, and for text longer than
// kMaxStringRecord, which the record cannot hold: then nothing is written.
bool WriteString(const MString& text, MFile& stream);
// Reads a string record into `text`. False on a short read, and `text` is then unchanged.
// At most kMaxStringRecord bytes are ever allocated, whatever the stream holds.
bool ReadString(MString& text, MFile& stream);
