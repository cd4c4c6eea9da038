#include "docmodel/IVDependency.h"

#include <string>

#include "foundation/MChunkHeader.h"
#include "foundation/MFile.h"

bool IVDependency::WriteData(MFile& stream) { return WriteString(m_name, stream); }

bool IVDependency::ReadData(MFile& stream, const MChunkHeader& data) {
    uint16_t length = 0;
    if (data.Length() < 2 || !stream.ReadU16(&length)) return false;
    // Checked before the name is sized: the length comes from the file.
    if (length > data.Length() - 2) return false;
    std::string text(length, '\0');
    if (stream.ReadBytes(text.data(), length) != length) return false;
    m_name = text;
    return true;
}
