#pragma once

#include "Module.h"
#include "shellext/TrivaultExt.h"

namespace shellext {

// Hands out context-menu handlers; one factory per DllGetClassObject call.
class ClassFactory final : public IClassFactory {
public:
    Result QueryInterface(const Guid& iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    Result CreateInstance(IUnknown* outer, const Guid& iid, void** out) override;
    Result LockServer(bool lock) override;

private:
    ~ClassFactory() = default;
    RefCount m_refs;
};

}  // namespace shellext
