/*
 * Creates the context-menu handlers a host asks for and lets the host lock the module in memory. A
 * caller gets an IClassFactory pointer from QueryInterface and calls CreateInstance on it.
 * Lifetime rests on the reference count, which starts at one for the creator.
 */
#include "ClassFactory.h"

#include <new>

#include "CtxMenuHandler.h"
#include "Guarded.h"

namespace shellext {

Result ClassFactory::QueryInterface(const Guid& iid, void** out) {
    if (!out) return kPointer;
    if (!(iid == kIidUnknown || iid == kIidClassFactory)) {
        *out = nullptr;
        return kNoInterface;
    }
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return kOk;
}

uint32_t ClassFactory::AddRef() { return m_refs.Add(); }

uint32_t ClassFactory::Release() {
    const uint32_t left = m_refs.Drop();
    if (left == 0) delete this;
    return left;
}

Result ClassFactory::CreateInstance(IUnknown* outer, const Guid& iid, void** out) {
    return Guarded("CreateInstance", [&] {
        if (!out) return kPointer;
        *out = nullptr;
        if (outer) return kNoAggregation;
        CtxMenuHandler* handler = new (std::nothrow) CtxMenuHandler();
        if (!handler) return kOutOfMemory;
        // For an unsupported iid the count stays at one, so the Release below deletes the handler
        // and the caller gets only the error.
        const Result r = handler->QueryInterface(iid, out);
        handler->Release();  // the creation's own reference; QueryInterface took the caller's
        return r;
    });
}

Result ClassFactory::LockServer(bool lock) {
    if (lock)
        Module::Lock();
    else
        Module::Unlock();
    return kOk;
}

}  // namespace shellext
