#pragma once

#include "docmodel/IVAxis.h"

// An axis given directly by a transform (identity by default).
class IVAxisTransform : public IVAxis {
public:
    IVAxisTransform() = default;

    static const MDynClass& StaticClass();
    const MDynClass& GetClass() const override;
    void* Cast(const MDynClass& record) override;
    void CopyFrom(MDynBase& other) override;

    void Apply(IVTransform& out) override { out = transform; }

    IVTransform transform;

protected:
    ~IVAxisTransform() override = default;
};
