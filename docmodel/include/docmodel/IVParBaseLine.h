#pragma once

#include "docmodel/IVParStroke.h"

// How lines are drawn: their colour, two stored values and a size.
// Object chunk "PBLINE": the identity (in the most derived class's chunk only), the "PAR" part,
// then DATA 2.0.
class IVParBaseLine : public IVParStrokeClass<IVParBaseLine> {
public:
    static constexpr MDynDescriptor kClass{.name = "IVParBaseLine", .tag = "PBLINE", .major = 2};

protected:
    ~IVParBaseLine() override = default;
};
