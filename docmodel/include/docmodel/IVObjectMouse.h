#pragma once

#include "docmodel/IVObject.h"
#include "docmodel/MDynClassImpl.h"

// The interactive variant of a viewer object. It has no fields of its own: its object chunk
// holds the IVOBJ chunk and an empty DATA chunk.
class IVObjectMouse : public MDynClassImpl<IVObjectMouse, IVObject> {
public:
    static constexpr MDynDescriptor kClass{
        .name = "IVObjectMouse", .tag = "IVOBJM", .major = 2, .creatable = false};

protected:
    explicit IVObjectMouse(uint8_t kind) : MDynClassImpl(kind) {}
    ~IVObjectMouse() override = default;
};
