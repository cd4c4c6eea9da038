#pragma once

#include <cstdint>

#include "docmodel/IVColor.h"
#include "docmodel/IVPar.h"
#include "docmodel/MDynClassImpl.h"

// The style that point and line parameters share: a colour, two stored values and a size,
// stored as one 16-byte DATA payload: colour (4 bytes), u32 first value, u32 second value,
// u32 size.
struct IVParStroke {
    bool WriteStroke(MFile& stream);
    // False when the chunk holds fewer than the 16 bytes.
    bool ReadStroke(MFile& stream, const MChunkHeader& data);

    IVColor color = kColorBlack;
    uint32_t firstValue = 0;
    uint32_t secondValue = 13;
    uint32_t size = 1;
};

// The parameter classes whose payload is the stroke (points and lines): each adds only its
// descriptor.
template <class Derived>
class IVParStrokeClass : public MDynClassImpl<Derived, MVirtual<IVPar>>, public IVParStroke {
public:
    void CopyFields(Derived& other) { static_cast<IVParStroke&>(*this) = other; }

    // DATA payload: the stroke's 16 bytes.
    bool WriteData(MFile& stream) { return WriteStroke(stream); }
    bool ReadData(MFile& stream, const MChunkHeader& data) { return ReadStroke(stream, data); }

protected:
    ~IVParStrokeClass() override = default;
};
