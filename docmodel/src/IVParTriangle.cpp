#include "docmodel/IVParTriangle.h"

#include "foundation/MChunkHeader.h"
#include "foundation/MFile.h"

namespace {

constexpr uint32_t kPayload = 5 * 4 + 4;  // five colours, the triangle flags

}  // namespace

void IVParTriangle::CopyFields(IVParTriangle& other) {
    edgeColor = other.edgeColor;
    frontLowColor = other.frontLowColor;
    frontHighColor = other.frontHighColor;
    backLowColor = other.backLowColor;
    backHighColor = other.backHighColor;
    triangleFlags = other.triangleFlags;
}

bool IVParTriangle::WriteData(MFile& stream) {
    return edgeColor.Write(stream) && frontLowColor.Write(stream) && frontHighColor.Write(stream) &&
           backLowColor.Write(stream) && backHighColor.Write(stream) &&
           stream.WriteU32(triangleFlags);
}

bool IVParTriangle::ReadData(MFile& stream, const MChunkHeader& data) {
    return data.Length() >= kPayload && edgeColor.Read(stream) && frontLowColor.Read(stream) &&
           frontHighColor.Read(stream) && backLowColor.Read(stream) && backHighColor.Read(stream) &&
           stream.ReadU32(&triangleFlags);
}
