#pragma once

#include <array>
#include <cstdint>

#include "docmodel/IVPar.h"
#include "docmodel/MDynClassImpl.h"

// A clipping plane: its normal, a point on it and a switch. Object chunk "PCLIP": the
// identity (in the most derived class's chunk only), the "PAR" part, then DATA 2.0.
class IVParClip : public MDynClassImpl<IVParClip, MVirtual<IVPar>> {
public:
    static constexpr MDynDescriptor kClass{.name = "IVParClip", .tag = "PCLIP", .major = 2};

    void CopyFields(IVParClip& other);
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
