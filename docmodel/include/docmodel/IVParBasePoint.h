#pragma once

#include "docmodel/IVParStroke.h"

// How points are drawn: their colour, two stored values and the point size.
// Object chunk "PBPNT": the identity (in the most derived class's chunk only), the "PAR" part,
// then DATA 2.0.
class IVParBasePoint : public IVParStrokeClass<IVParBasePoint> {
public:
    static constexpr MDynDescriptor kClass{.name = "IVParBasePoint", .tag = "PBPNT", .major = 2};

protected:
    ~IVParBasePoint() override = default;
};
