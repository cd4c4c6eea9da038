#pragma once

#include <cstdint>

#include "docmodel/IVColor.h"

class MChunkHeader;
class MFile;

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
