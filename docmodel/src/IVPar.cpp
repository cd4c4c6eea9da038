#include "docmodel/IVPar.h"

#include "docmodel/MDynClass.h"
#include "docmodel/MDynFraming.h"
#include "foundation/MChunkHeader.h"
#include "foundation/MFile.h"

namespace {

MDynClass g_parClass;

struct Registration {
    Registration() { RegisterClass(g_parClass, "IVPar", "PAR", 2, 1, nullptr, {"MUID"}); }
} g_registration;

}  // namespace

const MDynClass& IVPar::StaticClass() { return g_parClass; }

const MDynClass& IVPar::GetClass() const { return StaticClass(); }

void* IVPar::Cast(const MDynClass& record) {
    return &record == &StaticClass() ? static_cast<IVPar*>(this) : MUID::Cast(record);
}

void IVPar::CopyFrom(MDynBase& other) {
    MUID::CopyFrom(other);
    if (IVPar* o = MDynCast<IVPar>(&other)) {
        priorityFlag = o->priorityFlag;
        visibleFlag = o->visibleFlag;
    }
}

bool IVPar::WriteChunk(MFile& stream) {
    return WriteFramedObject(stream, *this, StaticClass(), {},
                             [this](MFile& s) { return WriteData(s); });
}

bool IVPar::ReadChunk(MFile& stream) {
    return ReadFramedObject(stream, StaticClass(), {}, [this](MFile& s, const MChunkHeader& data) {
        return ReadData(s, data);
    });
}

bool IVPar::WriteData(MFile& stream) {
    // The visible flag is written twice; readers of every version ignore the third byte.
    return stream.WriteU8(priorityFlag) && stream.WriteU8(visibleFlag) &&
           stream.WriteU8(visibleFlag);
}

bool IVPar::ReadData(MFile& stream, const MChunkHeader& data) {
    // Version 2.0 carried the priority flag only.
    const bool hasVisible = data.Minor() >= 1;
    if (data.Length() < (hasVisible ? 2u : 1u))
        return false;
    uint8_t priority = 0;
    uint8_t visible = visibleFlag;
    if (!stream.ReadU8(&priority) || (hasVisible && !stream.ReadU8(&visible)))
        return false;
    priorityFlag = priority;
    visibleFlag = visible;
    return true;
}
