#pragma once

#include <cstdint>

#include "docmodel/MUID.h"

class MChunkHeader;
class MFile;

// The common part of every display parameter object: identified (a scene refers to its
// parameter objects by reference) and shared, so that an object derived from it along several
// paths has one IVPar part. Abstract: only the derived parameter classes are created.
class IVPar : public MUID {
public:
    static const MDynClass& StaticClass();
    const MDynClass& GetClass() const override;
    void* Cast(const MDynClass& record) override;
    // The identity is not taken over (MUID); both flags are.
    void CopyFrom(MDynBase& other) override;

    // This class's own object chunk "PAR", nested by every derived class inside its chunk.
    bool WriteChunk(MFile& stream);
    bool ReadChunk(MFile& stream);

    // DATA payload (version 2.1, 3 bytes): u8 priority flag, u8 visible flag, and the visible
    // flag once more.
    bool WriteData(MFile& stream);
    // Reads the priority flag, and the visible flag only from minor version 1 on (a 2.0 chunk
    // leaves it as it is); the third byte is never read. False when the chunk is too short for
    // what its version says it holds.
    bool ReadData(MFile& stream, const MChunkHeader& data);

    // While set, a renderer keeps this parameter against offered ones that do not have it set.
    uint8_t priorityFlag = 0;
    // 0 leaves the scene entries drawn with this parameter out of drawing and extents.
    uint8_t visibleFlag = 1;

protected:
    IVPar() = default;
    ~IVPar() override = default;
};
