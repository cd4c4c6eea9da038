#include "docmodel/IVParBaseLine.h"

#include "docmodel/MDynClass.h"
#include "docmodel/MDynFraming.h"
#include "foundation/MChunkHeader.h"
#include "foundation/MFile.h"

namespace {

MDynClass g_lineClass;

struct Registration {
    Registration() {
        RegisterClass(g_lineClass, "IVParBaseLine", "PBLINE", 2, 0,
                      []() -> MDynBase* { return new IVParBaseLine; }, {"IVPar"});
    }
} g_registration;

}  // namespace

const MDynClass& IVParBaseLine::StaticClass() { return g_lineClass; }

const MDynClass& IVParBaseLine::GetClass() const { return StaticClass(); }

void* IVParBaseLine::Cast(const MDynClass& record) {
    return &record == &StaticClass() ? static_cast<IVParBaseLine*>(this) : IVPar::Cast(record);
}

void IVParBaseLine::CopyFrom(MDynBase& other) {
    IVPar::CopyFrom(other);
    if (IVParBaseLine* o = MDynCast<IVParBaseLine>(&other)) static_cast<IVParStroke&>(*this) = *o;
}

bool IVParBaseLine::WriteChunk(MFile& stream) {
    return WriteFramedObject(stream, *this, StaticClass(),
                             {[this](MFile& s) { return IVPar::WriteChunk(s); }},
                             [this](MFile& s) { return WriteData(s); });
}

bool IVParBaseLine::ReadChunk(MFile& stream) {
    return ReadFramedObject(
        stream, StaticClass(),
        {{&IVPar::StaticClass(), [this](MFile& s) { return IVPar::ReadChunk(s); }}},
        [this](MFile& s, const MChunkHeader& data) { return ReadData(s, data); });
}
