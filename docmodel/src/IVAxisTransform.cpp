#include "docmodel/IVAxisTransform.h"

#include "docmodel/MDynClass.h"

namespace {

MDynClass g_axisTransformClass;

struct Registration {
    Registration() {
        RegisterClass(g_axisTransformClass, "IVAxisTransform",
                      []() -> MDynBase* { return new IVAxisTransform; }, {"IVAxis"});
    }
} g_registration;

}  // namespace

const MDynClass& IVAxisTransform::StaticClass() { return g_axisTransformClass; }

const MDynClass& IVAxisTransform::GetClass() const { return StaticClass(); }

void* IVAxisTransform::Cast(const MDynClass& record) {
    return &record == &StaticClass() ? static_cast<IVAxisTransform*>(this)
                                     : IVAxis::Cast(record);
}

void IVAxisTransform::CopyFrom(MDynBase& other) {
    IVAxis::CopyFrom(other);
    if (IVAxisTransform* o = MDynCast<IVAxisTransform>(&other))
        transform = o->transform;
}
