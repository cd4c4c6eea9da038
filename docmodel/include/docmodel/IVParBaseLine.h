#pragma once

#include <cstdint>

#include "docmodel/IVColor.h"
#include "docmodel/IVPar.h"

class MChunkHeader;
class MFile;

// How lines are drawn: their colour, two stored values and a size.
// Object chunk "PBLINE": the identity (in the most derived class's chunk only), the "PAR" part,
// then DATA 2.0.
class IVParBaseLine : public virtual IVPar {
public:
    IVParBaseLine() = default;

    static const MDynClass& StaticClass();
    const MDynClass& GetClass() const override;
    void* Cast(const MDynClass& record) override;
    void CopyFrom(MDynBase& other) override;
    bool Write(MFile& stream) override { return WriteChunk(stream); }
    bool Read(MFile& stream) override { return ReadChunk(stream); }

    // This class's own object chunk (the part a derived class nests inside its chunk).
    bool WriteChunk(MFile& stream);
    bool ReadChunk(MFile& stream);

    // DATA payload (16 bytes): colour (4 bytes), u32 first value, u32 second value, u32 size.
    bool WriteData(MFile& stream);
    // False when the chunk holds fewer than the 16 bytes.
    bool ReadData(MFile& stream, const MChunkHeader& data);

    IVColor color = kColorBlack;
    uint32_t firstValue = 0;
    uint32_t secondValue = 13;
    uint32_t size = 1;

protected:
    ~IVParBaseLine() override = default;
};
