#pragma once

#include <cstdint>
#include <vector>

#include "docmodel/IVPar.h"
#include "docmodel/MDynClassImpl.h"

// One palette ramp that depth cueing works on: the palette index the ramp starts at and
// whether the ramp is cued (0 or 1).
struct IVDepthRamp {
    uint8_t firstIndex = 0;
    uint8_t cueFlag = 0;
    bool operator==(const IVDepthRamp&) const = default;
};

// Depth cueing: the palette ramps it applies to and the cue factor (1.0 means no cueing).
// Object chunk "PDEPTH": the identity (in the most derived class's chunk only), the "PAR"
// part, then DATA 2.1.
class IVParDepth : public MDynClassImpl<IVParDepth, MVirtual<IVPar>> {
public:
    static constexpr MDynDescriptor kClass{
        .name = "IVParDepth", .tag = "PDEPTH", .major = 2, .minor = 1};

    void CopyFields(IVParDepth& other);

    // The IVPar flags, the ramps and the cue factor of `other`; the identity stays.
    void Assign(const IVParDepth& other);

    // DATA payload (version 2.1): u32 count n, n entries of (u8 first index, u8 cue flag),
    // f32 cue factor.
    bool WriteData(MFile& stream);
    // Minor version 0 stores each entry as a 4-byte colour record whose first byte is the
    // first index, and every such ramp is cued; later minors store the 2-byte entries (any
    // non-zero second byte cues). The count is checked against the chunk's length before the
    // list is sized; a count the chunk cannot hold, or a missing cue factor, gives false and
    // leaves the object as it was.
    bool ReadData(MFile& stream, const MChunkHeader& data);

    std::vector<IVDepthRamp> ramps;
    float cueFactor = 1.0f;

protected:
    ~IVParDepth() override = default;
};
