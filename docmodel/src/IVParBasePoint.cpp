#include "docmodel/IVParBasePoint.h"

#include "docmodel/MDynClass.h"
#include "docmodel/MDynFraming.h"
#include "foundation/MChunkHeader.h"
#include "foundation/MFile.h"

namespace {

MDynClass g_pointClass;

struct Registration {
    Registration() {
        RegisterClass(g_pointClass, "IVParBasePoint", "PBPNT", 2, 0,
                      []() -> MDynBase* { return new IVParBasePoint; }, {"IVPar"});
    }
} g_registration;

}  // namespace

const MDynClass& IVParBasePoint::StaticClass() { return g_pointClass; }

const MDynClass& IVParBasePoint::GetClass() const { return StaticClass(); }

void* IVParBasePoint::Cast(const MDynClass& record) {
    return &record == &StaticClass() ? static_cast<IVParBasePoint*>(this) : IVPar::Cast(record);
}

void IVParBasePoint::CopyFrom(MDynBase& other) {
    IVPar::CopyFrom(other);
    if (IVParBasePoint* o = MDynCast<IVParBasePoint>(&other)) static_cast<IVParStroke&>(*this) = *o;
}

bool IVParBasePoint::WriteChunk(MFile& stream) {
    return WriteFramedObject(stream, *this, StaticClass(),
                             {[this](MFile& s) { return IVPar::WriteChunk(s); }},
                             [this](MFile& s) { return WriteData(s); });
}

bool IVParBasePoint::ReadChunk(MFile& stream) {
    return ReadFramedObject(
        stream, StaticClass(),
        {{&IVPar::StaticClass(), [this](MFile& s) { return IVPar::ReadChunk(s); }}},
        [this](MFile& s, const MChunkHeader& data) { return ReadData(s, data); });
}
