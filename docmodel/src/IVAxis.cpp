#include "docmodel/IVAxis.h"

namespace {

struct DefaultSlot {
    MDynPtr<MDynBase> handle;
    IVAxis* axis = nullptr;
};

DefaultSlot& Slot() {
    static DefaultSlot slot;
    return slot;
}

}  // namespace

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
