#include "docmodel/IVAxis.h"

#include "docmodel/MDynClass.h"

namespace {

MDynClass g_axisClass;

struct Registration {
    Registration() {
        RegisterClass(g_axisClass, "IVAxis", []() -> MDynBase* { return new IVAxis; },
                      {"MDynBase"});
    }
} g_registration;

struct DefaultSlot {
    MDynPtr<MDynBase> handle;
    IVAxis* axis = nullptr;
};

DefaultSlot& Slot() {
    static DefaultSlot slot;
    return slot;
}

}  // namespace

const MDynClass& IVAxis::StaticClass() { return g_axisClass; }

const MDynClass& IVAxis::GetClass() const { return StaticClass(); }

void* IVAxis::Cast(const MDynClass& record) {
    return &record == &StaticClass() ? static_cast<IVAxis*>(this) : MDynBase::Cast(record);
}

void IVAxis::Apply(IVTransform& out) {
    IVAxis* axis = Slot().axis;
    // A plain axis set as the default would only ask itself again.
    if (axis && axis != this)
        axis->Apply(out);
    else
        out.SetIdentity();
}

void IVAxis::SetDefaultAxis(const MDynPtr<MDynBase>& axis) {
    DefaultSlot& slot = Slot();
    slot.handle = axis;
    slot.axis = MDynCast<IVAxis>(slot.handle.Get());
}

IVAxis* IVAxis::DefaultAxis() { return Slot().axis; }
