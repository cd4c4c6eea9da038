#pragma once

#include <array>
#include <cstdint>

#include "docmodel/IVPar.h"

class MChunkHeader;
class MFile;

// A clipping plane: its normal, a point on it and a switch. Object chunk "PCLIP": the
// identity (in the most derived class's chunk only), the "PAR" part, then DATA 2.0.
class IVParClip : public virtual IVPar {
public:
    IVParClip() = default;

    static const MDynClass& StaticClass();
    const MDynClass& GetClass() const override;
    void* Cast(const MDynClass& record) override;
    void CopyFrom(MDynBase& other) override;
    bool Write(MFile& stream) override { return WriteChunk(stream); }
    bool Read(MFile& stream) override { return ReadChunk(stream); }

    // This class's own object chunk (the part a derived class nests inside its chunk).
    bool WriteChunk(MFile& stream);
    bool ReadChunk(MFile& stream);

    // DATA payload (25 bytes): f32 normal x, y, z; f32 point x, y, z; u8 enabled.
    bool WriteData(MFile& stream);
    // False when the chunk holds fewer than the 25 bytes.
    bool ReadData(MFile& stream, const MChunkHeader& data);

    std::array<float, 3> clipNormal{1.0f, 1.0f, 1.0f};
    std::array<float, 3> clipPoint{0.0f, 0.0f, 0.0f};
    uint8_t clipEnabled = 1;

protected:
    ~IVParClip() override = default;
};
