#include "docmodel/IVObjectMouse.h"

#include "docmodel/MDynClass.h"
#include "docmodel/MDynFraming.h"
#include "foundation/MChunkHeader.h"
#include "foundation/MFile.h"

namespace {

MDynClass g_objectMouseClass;

struct Registration {
    Registration() {
        RegisterClass(g_objectMouseClass, "IVObjectMouse", "IVOBJM", 2, 0, nullptr,
                      {"IVObject"});
    }
} g_registration;

}  // namespace

const MDynClass& IVObjectMouse::StaticClass() { return g_objectMouseClass; }

const MDynClass& IVObjectMouse::GetClass() const { return StaticClass(); }

void* IVObjectMouse::Cast(const MDynClass& record) {
    return &record == &StaticClass() ? static_cast<IVObjectMouse*>(this) : IVObject::Cast(record);
}

bool IVObjectMouse::WriteChunk(MFile& stream) {
    return WriteFramedObject(stream, *this, StaticClass(),
                             {[this](MFile& s) { return IVObject::WriteChunk(s); }},
                             [](MFile&) { return true; });
}

bool IVObjectMouse::ReadChunk(MFile& stream) {
    return ReadFramedObject(
        stream, StaticClass(),
        {{&IVObject::StaticClass(), [this](MFile& s) { return IVObject::ReadChunk(s); }}},
        [](MFile&, const MChunkHeader&) { return true; });
}
