#pragma once

#include <array>
#include <cstdint>

#include "docmodel/MDynClassImpl.h"
#include "docmodel/MUpdateBase.h"

// A storable update notice. Its object chunk "MUINFO" (2.1) holds only an empty DATA chunk
// (2.0): none of its values is stored.
class MUpdateInfo : public MDynClassImpl<MUpdateInfo, MUpdateBase> {
public:
    static constexpr MDynDescriptor kClass{.name = "MUpdateInfo", .tag = "MUINFO", .major = 2};

    void CopyFields(MUpdateInfo& other) {
        pair = other.pair;
        values = other.values;
        marks = other.marks;
    }

    std::array<uint32_t, 2> pair{};
    std::array<uint32_t, 16> values{};
    std::array<int32_t, 2> marks{-1, -1};

protected:
    ~MUpdateInfo() override = default;
};
