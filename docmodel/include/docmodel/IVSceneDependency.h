#pragma once

#include "docmodel/IVScene.h"
#include "docmodel/MDependency.h"
#include "docmodel/MDynClassImpl.h"

// A scene that also takes part in the dependency graph (the archive's scene). Its object chunk
// holds the identity chunk, the IVSCN chunk, the MDEPD chunk and an empty DATA chunk.
class IVSceneDependency : public MDynClassImpl<IVSceneDependency, IVScene, MDependency> {
public:
    static constexpr MDynDescriptor kClass{
        .name = "IVSceneDependency", .tag = "IVSCND", .major = 2, .minor = 1};

    // Only the dependency state (identity cleared, links not copied).
    void CopyFrom(MDynBase& other) override { MDependency::CopyFrom(other); }

protected:
    ~IVSceneDependency() override = default;
};
