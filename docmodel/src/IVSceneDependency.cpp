/*
 * Joins IVScene and MDependency into one class that can be created by its tag and stored as a
 * framed object. Casting, writing and reading are passed on to the two bases, and the class adds
 * no data of its own.
 */
#include "docmodel/IVSceneDependency.h"

#include "docmodel/MDynClass.h"
#include "docmodel/MDynFraming.h"
#include "foundation/MChunkHeader.h"
#include "foundation/MFile.h"

namespace {

// Defined ahead of g_registration, whose constructor fills it during static initialization.
MDynClass g_sceneDependencyClass;

struct Registration {
    Registration() {
        RegisterClass(g_sceneDependencyClass, "IVSceneDependency", "IVSCND", 2, 1,
                      []() -> MDynBase* { return new IVSceneDependency; },
                      {"IVScene", "MDependency"});
    }
} g_registration;

}  // namespace

const MDynClass& IVSceneDependency::StaticClass() { return g_sceneDependencyClass; }

const MDynClass& IVSceneDependency::GetClass() const { return StaticClass(); }

// The result is an untyped pointer and the two bases lie at different addresses, so each branch
// must return the part that matches the record.
void* IVSceneDependency::Cast(const MDynClass& record) {
    if (&record == &StaticClass())
        return static_cast<IVSceneDependency*>(this);
    if (void* part = IVScene::Cast(record))
        return part;
    return MDependency::Cast(record);
}

void IVSceneDependency::CopyFrom(MDynBase& other) { MDependency::CopyFrom(other); }

// The scene part goes first, then the dependency part, the same order ReadChunk lists them in.
bool IVSceneDependency::WriteChunk(MFile& stream) {
    return WriteFramedObject(stream, *this, StaticClass(),
                             {[this](MFile& s) { return IVScene::WriteChunk(s); },
                              [this](MFile& s) { return MDependency::WriteChunk(s); }},
                             [](MFile&) { return true; });
}

bool IVSceneDependency::ReadChunk(MFile& stream) {
    return ReadFramedObject(
        stream, StaticClass(),
        {{&IVScene::StaticClass(), [this](MFile& s) { return IVScene::ReadChunk(s); }},
         {&MDependency::StaticClass(), [this](MFile& s) { return MDependency::ReadChunk(s); }}},
        [](MFile&, const MChunkHeader&) { return true; });
}
