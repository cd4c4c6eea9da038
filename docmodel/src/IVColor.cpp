#include "docmodel/IVColor.h"

#include "foundation/MFile.h"

bool IVColor::Write(MFile& stream) const {
    const uint8_t bytes[4] = {red, green, blue, kind};
    return stream.WriteBytes(bytes, sizeof bytes) == sizeof bytes;
}

bool IVColor::Read(MFile& stream) {
    uint8_t bytes[4];
    if (stream.ReadBytes(bytes, sizeof bytes) != sizeof bytes) return false;
    *this = {bytes[0], bytes[1], bytes[2], bytes[3]};
    return true;
}
