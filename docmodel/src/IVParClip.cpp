#include "docmodel/IVParClip.h"

#include "DocumentPayload.h"
#include "foundation/MChunkHeader.h"
#include "foundation/MFile.h"

namespace {

constexpr uint32_t kPayload = 6 * 4 + 1;  // normal, point, enabled byte

}  // namespace

void IVParClip::CopyFields(IVParClip& other) {
    clipNormal = other.clipNormal;
    clipPoint = other.clipPoint;
    clipEnabled = other.clipEnabled;
}

bool IVParClip::WriteData(MFile& stream) {
    return WriteFloats(stream, clipNormal.data(), 3) && WriteFloats(stream, clipPoint.data(), 3) &&
           stream.WriteU8(clipEnabled);
}

bool IVParClip::ReadData(MFile& stream, const MChunkHeader& data) {
    return data.Length() >= kPayload && ReadFloats(stream, clipNormal.data(), 3) &&
           ReadFloats(stream, clipPoint.data(), 3) && stream.ReadU8(&clipEnabled);
}
