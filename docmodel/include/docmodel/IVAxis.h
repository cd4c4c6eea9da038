#pragma once

#include "docmodel/IVTransform.h"
#include "docmodel/MDynBase.h"
#include "docmodel/MDynClassImpl.h"
#include "docmodel/MDynPtr.h"

// How an object's own coordinates map into the scene. A plain IVAxis follows the process-wide
// default axis (the document's own axis object, when one is set), else it is the identity.
// Axis objects are untagged: they are never stored, the owner sets them again after reading.
class IVAxis : public MDynClassImpl<IVAxis, MVirtual<MDynBase>> {
public:
    static constexpr MDynDescriptor kClass{.name = "IVAxis"};

    // The transform from the owner's coordinates to the scene's.
    virtual void Apply(IVTransform& out);

    // The process-wide default axis; an empty handle clears it. Its IVAxis part is cached.
    static void SetDefaultAxis(const MDynPtr<MDynBase>& axis);
    static IVAxis* DefaultAxis();

protected:
    ~IVAxis() override = default;
};
