#pragma once

#include "docmodel/IVScene.h"
#include "docmodel/MDependency.h"

// A scene that also takes part in the dependency graph (the archive's scene). Its object chunk
// holds the identity chunk, the IVSCN chunk, the MDEPD chunk and an empty DATA chunk.
class IVSceneDependency : public IVScene, public MDependency {
public:
    IVSceneDependency() = default;

    static const MDynClass& StaticClass();
    const MDynClass& GetClass() const override;
    void* Cast(const MDynClass& record) override;
    // Only the dependency state (identity cleared, links not copied).
    void CopyFrom(MDynBase& other) override;
    bool Write(MFile& stream) override { return WriteChunk(stream); }
    bool Read(MFile& stream) override { return ReadChunk(stream); }
    bool WriteChunk(MFile& stream);
    bool ReadChunk(MFile& stream);

protected:
    ~IVSceneDependency() override = default;
};
