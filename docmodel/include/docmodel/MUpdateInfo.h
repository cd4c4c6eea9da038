#pragma once

#include <array>
#include <cstdint>

#include "docmodel/MUpdateBase.h"

// A storable update notice. Its object chunk "MUINFO" (2.1) holds only an empty DATA chunk
// (2.0): none of its values is stored.
class MUpdateInfo : public MUpdateBase {
public:
    MUpdateInfo() = default;

    static const MDynClass& StaticClass();
    const MDynClass& GetClass() const override;
    void* Cast(const MDynClass& record) override;
    void CopyFrom(MDynBase& other) override;
    bool Write(MFile& stream) override;
    bool Read(MFile& stream) override;

    std::array<uint32_t, 2> pair{};
    std::array<uint32_t, 16> values{};
    std::array<int32_t, 2> marks{-1, -1};

protected:
    ~MUpdateInfo() override = default;
};
