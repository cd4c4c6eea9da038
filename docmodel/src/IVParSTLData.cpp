#include "docmodel/IVParSTLData.h"

#include "foundation/MChunkHeader.h"
#include "foundation/MFile.h"

namespace {

constexpr uint32_t kPayload = 3 * 4 + 4 * 4;  // three display values, four mesh colours

}  // namespace

IVParSTLData::IVParSTLData() {
    edgeColor = kColorBlack;
    frontLowColor = kColorDarkGrey;
    frontHighColor = kColorLightGrey;
    backLowColor = kColorDarkRed;
    backHighColor = kColorMediumRed;
    triangleFlags = 1;
}

void IVParSTLData::CopyFields(IVParSTLData& other) {
    displayFlags = other.displayFlags;
    secondDisplayValue = other.secondDisplayValue;
    thirdDisplayValue = other.thirdDisplayValue;
    for (int i = 0; i < 4; ++i) meshColors[i] = other.meshColors[i];
}

bool IVParSTLData::WriteData(MFile& stream) {
    if (!stream.WriteU32(displayFlags) || !stream.WriteU32(secondDisplayValue) ||
        !stream.WriteU32(thirdDisplayValue))
        return false;
    for (const IVColor& c : meshColors)
        if (!c.Write(stream)) return false;
    return true;
}

bool IVParSTLData::ReadData(MFile& stream, const MChunkHeader& data) {
    if (data.Length() < kPayload || !stream.ReadU32(&displayFlags) ||
        !stream.ReadU32(&secondDisplayValue) || !stream.ReadU32(&thirdDisplayValue))
        return false;
    for (IVColor& c : meshColors)
        if (!c.Read(stream)) return false;
    return true;
}
