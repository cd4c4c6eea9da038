#include "docmodel/IVPar.h"

#include "foundation/MChunkHeader.h"
#include "foundation/MFile.h"

void IVPar::CopyFields(IVPar& other) {
    priorityFlag = other.priorityFlag;
    visibleFlag = other.visibleFlag;
}

bool IVPar::WriteData(MFile& stream) {
    // The visible flag is written twice; readers of every version ignore the third byte.
    return stream.WriteU8(priorityFlag) && stream.WriteU8(visibleFlag) &&
           stream.WriteU8(visibleFlag);
}

bool IVPar::ReadData(MFile& stream, const MChunkHeader& data) {
    // Version 2.0 carried the priority flag only.
    const bool hasVisible = data.Minor() >= 1;
    if (data.Length() < (hasVisible ? 2u : 1u)) return false;
    uint8_t priority = 0;
    uint8_t visible = visibleFlag;
    if (!stream.ReadU8(&priority) || (hasVisible && !stream.ReadU8(&visible))) return false;
    priorityFlag = priority;
    visibleFlag = visible;
    return true;
}
