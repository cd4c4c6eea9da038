#include "docmodel/IVParDepth.h"

#include <utility>

#include "foundation/MChunkHeader.h"
#include "foundation/MFile.h"

namespace {

// u32 count before the entries and f32 cue factor after them.
constexpr uint32_t kFixedPart = 4 + 4;

bool ReadRamp(MFile& stream, bool colourRecord, IVDepthRamp* ramp) {
    if (colourRecord) {
        // Version 2.0 kept whole colour records; their first byte is the palette index.
        uint8_t record[4];
        if (stream.ReadBytes(record, sizeof record) != sizeof record) return false;
        *ramp = {record[0], 1};
        return true;
    }
    uint8_t entry[2];
    if (stream.ReadBytes(entry, sizeof entry) != sizeof entry) return false;
    *ramp = {entry[0], uint8_t(entry[1] != 0 ? 1 : 0)};
    return true;
}

}  // namespace

void IVParDepth::CopyFields(IVParDepth& other) {
    ramps = other.ramps;
    cueFactor = other.cueFactor;
}

void IVParDepth::Assign(const IVParDepth& other) {
    priorityFlag = other.priorityFlag;
    visibleFlag = other.visibleFlag;
    ramps = other.ramps;
    cueFactor = other.cueFactor;
}

bool IVParDepth::WriteData(MFile& stream) {
    if (!stream.WriteU32(static_cast<uint32_t>(ramps.size()))) return false;
    for (const IVDepthRamp& r : ramps)
        if (!stream.WriteU8(r.firstIndex) || !stream.WriteU8(r.cueFlag)) return false;
    return stream.WriteF32(cueFactor);
}

bool IVParDepth::ReadData(MFile& stream, const MChunkHeader& data) {
    const bool colourRecords = data.Minor() == 0;
    const uint32_t entrySize = colourRecords ? 4 : 2;
    uint32_t count = 0;
    if (data.Length() < kFixedPart || !stream.ReadU32(&count)) return false;
    // Checked before the list is sized: the count comes from the file.
    if (count > (data.Length() - kFixedPart) / entrySize) return false;
    std::vector<IVDepthRamp> read(count);
    for (IVDepthRamp& ramp : read)
        if (!ReadRamp(stream, colourRecords, &ramp)) return false;
    float factor = 0.0f;
    if (!stream.ReadF32(&factor)) return false;
    ramps = std::move(read);
    cueFactor = factor;
    return true;
}
