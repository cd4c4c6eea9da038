// The module's entry points: the object server's four, with C linkage for any host that
// dlopen()s the module (the program's configuration among them).

#include <new>

#include "ClassFactory.h"
#include "Guarded.h"
#include "Module.h"
#include "Registration.h"
#include "shellext/TrivaultExt.h"

#define TRIVAULT_EXPORT extern "C" __attribute__((visibility("default")))

using namespace shellext;

TRIVAULT_EXPORT long DllCanUnloadNow(void) { return Module::CanUnload() ? kOk : kFalse; }

TRIVAULT_EXPORT long DllGetClassObject(const Guid& clsid, const Guid& iid, void** out) {
    return Guarded("DllGetClassObject", [&] {
        if (!out) return kPointer;
        *out = nullptr;
        if (!(clsid == kClsidCtxMenuHandler)) return kClassNotAvailable;
        ClassFactory* factory = new (std::nothrow) ClassFactory();
        if (!factory) return kOutOfMemory;
        const Result r = factory->QueryInterface(iid, out);
        factory->Release();
        return r;
    });
}

TRIVAULT_EXPORT long DllRegisterServer(void) {
    return Guarded("DllRegisterServer", [] { return RegisterModule(CurrentPlaces()); });
}

TRIVAULT_EXPORT long DllUnregisterServer(void) {
    return Guarded("DllUnregisterServer", [] { return UnregisterModule(CurrentPlaces()); });
}
