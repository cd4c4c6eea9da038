#pragma once

#include <cstdint>

#include "docmodel/IVPar.h"
#include "docmodel/MDynClassImpl.h"

// The settings a render engine runs with. Untagged: it is handed to an engine, never stored
// (Write and Read are those of MDynBase and do nothing).
class IVParEngine : public MDynClassImpl<IVParEngine, MVirtual<IVPar>> {
public:
    static constexpr MDynDescriptor kClass{.name = "IVParEngine"};

    void CopyFields(IVParEngine& other);

    uint32_t flags = 8;     // engine behaviour bits; 8 keeps the bitmap's aspect ratio
    uint32_t mode = 1;      // bitmap kind; 1 is the 8-bit palette bitmap
    uint8_t passes = 0x0F;  // the drawing passes to run, one bit each

protected:
    ~IVParEngine() override = default;
};
