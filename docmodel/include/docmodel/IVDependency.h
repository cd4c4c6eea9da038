#pragma once

#include "docmodel/IVObjectMouse.h"
#include "docmodel/MDependency.h"
#include "foundation/MString.h"

// A named viewer object that takes part in the dependency graph. Its object chunk holds the
// identity chunk (when it is the most derived class), the IVOBJM chunk, the MDEPD chunk and
// its DATA chunk with the name.
class IVDependency : public IVObjectMouse, public MDependency {
public:
    IVDependency() : IVDependency(kObjectKindDependency) {}

    static const MDynClass& StaticClass();
    const MDynClass& GetClass() const override;
    void* Cast(const MDynClass& record) override;
    // The viewer object part, the dependency part (identity cleared, links not copied) and
    // the name.
    void CopyFrom(MDynBase& other) override;
    bool Write(MFile& stream) override { return WriteChunk(stream); }
    bool Read(MFile& stream) override { return ReadChunk(stream); }
    bool WriteChunk(MFile& stream);
    bool ReadChunk(MFile& stream);

    // A plain named object has no geometry of its own to move.
    void Transform(const IVTransform&) override {}

    const MString& Name() const { return m_name; }
    void SetName(std::string_view name) { m_name = name; }

    // DATA payload (version 2.0): u16 length L, then L bytes of name, no terminator.
    bool WriteData(MFile& stream);
    // False when the payload is shorter than the length it gives.
    bool ReadData(MFile& stream, const MChunkHeader& data);

protected:
    explicit IVDependency(uint8_t kind) : IVObjectMouse(kind) {}
    ~IVDependency() override = default;

private:
    MString m_name;
};
