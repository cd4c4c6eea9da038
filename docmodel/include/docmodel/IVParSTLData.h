#pragma once

#include <cstdint>

#include "docmodel/IVColor.h"
#include "docmodel/IVParBaseLine.h"
#include "docmodel/IVParClip.h"
#include "docmodel/IVParTriangle.h"
#include "docmodel/MDynClassImpl.h"

// The display parameters of a mesh: its triangle, line and clip parts over one shared IVPar
// part, and the mesh display values of its own. Object chunk "PSTL": the identity, the
// "PTRIAN", "PBLINE" and "PCLIP" parts in this order (each holding its own copy of the "PAR"
// part; on reading, the last one read decides), then DATA 2.0.
class IVParSTLData : public MDynClassImpl<IVParSTLData, IVParTriangle, IVParBaseLine, IVParClip> {
public:
    static constexpr MDynDescriptor kClass{.name = "IVParSTLData", .tag = "PSTL", .major = 2};

    // Mesh display flags.
    static constexpr uint32_t kDrawShaded = 1;

    // The triangle part starts with the mesh colours (black edges, dark/light grey front
    // faces, dark/medium red back faces); the line and clip parts with their class defaults.
    IVParSTLData();

    // Each base part copies the one shared IVPar part again; doing so twice changes nothing.
    void CopyFields(IVParSTLData& other);

    // DATA payload (28 bytes): u32 mesh display flags, u32 second display value, u32 third
    // display value, mesh colours 1 to 4 (4 bytes each).
    bool WriteData(MFile& stream);
    // False when the chunk holds fewer than the 28 bytes.
    bool ReadData(MFile& stream, const MChunkHeader& data);

    uint32_t displayFlags = 3;
    uint32_t secondDisplayValue = 0;
    uint32_t thirdDisplayValue = 2;
    IVColor meshColors[4] = {kColorWhite, kColorBlack, kColorYellow, kColorYellow};

protected:
    ~IVParSTLData() override = default;
};
