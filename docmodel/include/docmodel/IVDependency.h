#pragma once

#include "docmodel/IVObjectMouse.h"
#include "docmodel/MDependency.h"
#include "docmodel/MDynClassImpl.h"
#include "foundation/MString.h"

// A named viewer object that takes part in the dependency graph. Its object chunk holds the
// identity chunk (when it is the most derived class), the IVOBJM chunk, the MDEPD chunk and
// its DATA chunk with the name.
class IVDependency : public MDynClassImpl<IVDependency, IVObjectMouse, MDependency> {
public:
    static constexpr MDynDescriptor kClass{.name = "IVDependency", .tag = "IVDEPD", .major = 2};

    IVDependency() : IVDependency(kObjectKindDependency) {}

    // After the viewer object part and the dependency part (identity cleared, links not
    // copied): the name.
    void CopyFields(IVDependency& other) { m_name = other.m_name.View(); }

    // A plain named object has no geometry of its own to move.
    void Transform(const IVTransform&) override {}

    const MString& Name() const { return m_name; }
    void SetName(std::string_view name) { m_name = name; }

    // DATA payload (version 2.0): u16 length L, then L bytes of name, no terminator.
    bool WriteData(MFile& stream);
    // False when the payload is shorter than the length it gives.
    bool ReadData(MFile& stream, const MChunkHeader& data);

protected:
    explicit IVDependency(uint8_t kind) : MDynClassImpl(kind) {}
    ~IVDependency() override = default;

private:
    MString m_name;
};
