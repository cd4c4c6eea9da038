#include "docmodel/IVParEngine.h"

#include "docmodel/MDynClass.h"

namespace {

MDynClass g_engineClass;

struct Registration {
    Registration() {
        RegisterClass(g_engineClass, "IVParEngine", []() -> MDynBase* { return new IVParEngine; },
                      {"IVPar"});
    }
} g_registration;

}  // namespace

const MDynClass& IVParEngine::StaticClass() { return g_engineClass; }

const MDynClass& IVParEngine::GetClass() const { return StaticClass(); }

void* IVParEngine::Cast(const MDynClass& record) {
    return &record == &StaticClass() ? static_cast<IVParEngine*>(this) : IVPar::Cast(record);
}

void IVParEngine::CopyFrom(MDynBase& other) {
    IVPar::CopyFrom(other);
    if (IVParEngine* o = MDynCast<IVParEngine>(&other)) {
        flags = o->flags;
        mode = o->mode;
        passes = o->passes;
    }
}
