#pragma once

#include <cstdint>

#include "docmodel/MDynClassImpl.h"
#include "docmodel/MUID.h"

// The common part of every display parameter object: identified (a scene refers to its
// parameter objects by reference) and shared, so that an object derived from it along several
// paths has one IVPar part. Abstract: only the derived parameter classes are created.
class IVPar : public MDynClassImpl<IVPar, MUID> {
public:
    // Its object chunk "PAR" is nested by every derived class inside its chunk.
    static constexpr MDynDescriptor kClass{
        .name = "IVPar", .tag = "PAR", .major = 2, .minor = 1, .creatable = false};

    // The identity is not taken over (MUID); both flags are.
    void CopyFields(IVPar& other);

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
