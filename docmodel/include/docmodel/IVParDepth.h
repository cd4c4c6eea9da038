#pragma once

#include <cstdint>
#include <vector>

#include "docmodel/IVPar.h"

class MChunkHeader;
class MFile;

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
class IVParDepth : public virtual IVPar {
public:
    IVParDepth() = default;

    static const MDynClass& StaticClass();
    const MDynClass& GetClass() const override;
    void* Cast(const MDynClass& record) override;
    void CopyFrom(MDynBase& other) override;
    bool Write(MFile& stream) override { return WriteChunk(stream); }
    bool Read(MFile& stream) override { return ReadChunk(stream); }

    // The IVPar flags, the ramps and the cue factor of `other`; the identity stays.
    void Assign(const IVParDepth& other);

    // This class's own object chunk (the part a derived class nests inside its chunk).
    bool WriteChunk(MFile& stream);
    bool ReadChunk(MFile& stream);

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
