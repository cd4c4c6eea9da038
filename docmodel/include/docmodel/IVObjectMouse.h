#pragma once

#include "docmodel/IVObject.h"

// The interactive variant of a viewer object. It has no fields of its own: its object chunk
// holds the IVOBJ chunk and an empty DATA chunk.
class IVObjectMouse : public IVObject {
public:
    static const MDynClass& StaticClass();
    const MDynClass& GetClass() const override;
    void* Cast(const MDynClass& record) override;
    bool WriteChunk(MFile& stream);
    bool ReadChunk(MFile& stream);

protected:
    explicit IVObjectMouse(uint8_t kind) : IVObject(kind) {}
    ~IVObjectMouse() override = default;
};
