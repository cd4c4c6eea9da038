#pragma once

#include <cstdint>

#include "docmodel/IVColor.h"
#include "docmodel/IVPar.h"
#include "docmodel/MDynClassImpl.h"

// How triangles are drawn: the edge colour, the low and high colours of the shading ramps of
// front and back faces, and the triangle flags. Object chunk "PTRIAN": the identity (in the
// most derived class's chunk only), the "PAR" part, then DATA 2.0.
class IVParTriangle : public MDynClassImpl<IVParTriangle, MVirtual<IVPar>> {
public:
    static constexpr MDynDescriptor kClass{.name = "IVParTriangle", .tag = "PTRIAN", .major = 2};

    // Triangle flags.
    static constexpr uint32_t kDrawEdges = 2;
    static constexpr uint32_t kTwoSided = 4;

    void CopyFields(IVParTriangle& other);
    // DATA payload (24 bytes): edge, front low, front high, back low, back high colour
    // (4 bytes each), u32 triangle flags.
    bool WriteData(MFile& stream);
    // False when the chunk holds fewer than the 24 bytes.
    bool ReadData(MFile& stream, const MChunkHeader& data);

    IVColor edgeColor = kColorBlack;
    IVColor frontLowColor = kColorBlack;
    IVColor frontHighColor = kColorBlack;
    IVColor backLowColor = kColorBlack;
    IVColor backHighColor = kColorBlack;
    uint32_t triangleFlags = 1;

protected:
    ~IVParTriangle() override = default;
};
