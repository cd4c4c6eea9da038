#pragma once

#include "docmodel/IVAxis.h"

// An axis given by an orientation code (how the model's axes are named, mapped onto "RBP"),
// a per-axis scale and an offset: Apply gives C ∘ S with the translation set to the offset
// (neither rotated nor scaled).
class IVAxisOrient : public MDynClassImpl<IVAxisOrient, IVAxis> {
public:
    static constexpr MDynDescriptor kClass{.name = "IVAxisOrient"};

    // Copies code, scale and offset.
    void CopyFields(IVAxisOrient& other);

    void Apply(IVTransform& out) override;

    void SetScale(float x, float y, float z);
    // Copies the first four bytes of `code` (three letters and a terminator).
    void SetCode(const char* code);
    void SetOffset(float x, float y, float z);
    const char* Code() const { return code; }

    char code[4] = {'R', 'B', 'P', 0};
    float scale[3] = {1.0f, 1.0f, 1.0f};
    float offset[3] = {0.0f, 0.0f, 0.0f};

protected:
    ~IVAxisOrient() override = default;
};
