#pragma once

#include "docmodel/IVAxis.h"

// An axis given directly by a transform (identity by default).
class IVAxisTransform : public MDynClassImpl<IVAxisTransform, IVAxis> {
public:
    static constexpr MDynDescriptor kClass{.name = "IVAxisTransform"};

    void CopyFields(IVAxisTransform& other) { transform = other.transform; }

    void Apply(IVTransform& out) override { out = transform; }

    IVTransform transform;

protected:
    ~IVAxisTransform() override = default;
};
