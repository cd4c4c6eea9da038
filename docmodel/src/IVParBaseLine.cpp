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

constexpr uint32_t kPayload = 16;  // colour, first value, second value, size

}  // namespace

const MDynClass& IVParBaseLine::StaticClass() { return g_lineClass; }

const MDynClass& IVParBaseLine::GetClass() const { return StaticClass(); }

void* IVParBaseLine::Cast(const MDynClass& record) {
    return &record == &StaticClass() ? static_cast<IVParBaseLine*>(this) : IVPar::Cast(record);
}

void IVParBaseLine::CopyFrom(MDynBase& other) {
    IVPar::CopyFrom(other);
    if (IVParBaseLine* o = MDynCast<IVParBaseLine>(&other)) {
        color = o->color;
        firstValue = o->firstValue;
        secondValue = o->secondValue;
        size = o->size;
    }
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

bool IVParBaseLine::WriteData(MFile& stream) {
    return color.Write(stream) && stream.WriteU32(firstValue) && stream.WriteU32(secondValue) &&
           stream.WriteU32(size);
}

bool IVParBaseLine::ReadData(MFile& stream, const MChunkHeader& data) {
    return data.Length() >= kPayload && color.Read(stream) && stream.ReadU32(&firstValue) &&
           stream.ReadU32(&secondValue) && stream.ReadU32(&size);
}
