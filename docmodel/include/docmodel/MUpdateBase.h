#pragma once

#include <cstdint>

#include "docmodel/MDynBase.h"

// A small update notice: two values set together. Registered, untagged and abstract.
class MUpdateBase : public virtual MDynBase {
public:
    static const MDynClass& StaticClass();
    const MDynClass& GetClass() const override;
    void* Cast(const MDynClass& record) override;
    void CopyFrom(MDynBase& other) override;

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
