#pragma once

#include <cstdint>

#include "docmodel/MDynBase.h"
#include "docmodel/MDynClassImpl.h"

// A small update notice: two values set together. Registered, untagged and abstract.
class MUpdateBase : public MDynClassImpl<MUpdateBase, MVirtual<MDynBase>> {
public:
    static constexpr MDynDescriptor kClass{.name = "MUpdateBase", .creatable = false};

    void CopyFields(MUpdateBase& other) { Set(other.m_value1, other.m_value2); }

    void Set(uint32_t value1, uint32_t value2) {
        m_value1 = value1;
        m_value2 = value2;
    }
    uint32_t Value1() const { return m_value1; }
    uint32_t Value2() const { return m_value2; }

protected:
    MUpdateBase() = default;
    ~MUpdateBase() override = default;

private:
    uint32_t m_value1 = 0;
    uint32_t m_value2 = 0;
};
