#include "foundation/MString.h"

#include <cstdint>
#include <utility>

#include "foundation/MFile.h"

bool WriteString(const MString& text, MFile& stream) {
    // Refused rather than written with the length taken modulo 65,536: that record would
    // lose the rest of the text and misplace everything read after it.
    if (text.Length() > kMaxStringRecord) return false;
    const uint16_t length = static_cast<uint16_t>(text.Length());
    if (stream.WriteU16s(&length, 1) != 1) return false;
    return stream.WriteBytes(text.Text(), length) == length;
}

bool ReadString(MString& text, MFile& stream) {
    uint16_t length = 0;
    if (stream.ReadU16s(&length, 1) != 1) return false;
    // Read aside, so a short record leaves the caller's text as it was.
    std::string read(length, '\0');
    if (stream.ReadBytes(read.data(), length) != length) return false;
    text.m_text = std::move(read);
    return true;
}
