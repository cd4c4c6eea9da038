#pragma once

#include <cstdint>

#include "docmodel/IVColor.h"
#include "docmodel/IVPar.h"

class MChunkHeader;
class MFile;

// How triangles are drawn: the edge colour, the low and high colours of the shading ramps of
// front and back faces, and the triangle flags. Object chunk "PTRIAN": the identity (in the
// most derived class's chunk only), the "PAR" part, then DATA 2.0.
class IVParTriangle : public virtual IVPar {
public:
    // Triangle flags.
    static constexpr uint32_t kDrawEdges = 2;
    static constexpr uint32_t kTwoSided = 4;

    IVParTriangle() = default;

    static const MDynClass& StaticClass();
    const MDynClass& GetClass() const override;
    void* Cast(const MDynClass& record) override;
    void CopyFrom(MDynBase& other) override;
    bool Write(MFile& stream) override { return WriteChunk(stream); }
    bool Read(MFile& stream) override { return ReadChunk(stream); }

    // This class's own object chunk (the part a derived class nests inside its chunk).
    bool WriteChunk(MFile& stream);
    bool ReadChunk(MFile& stream);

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
