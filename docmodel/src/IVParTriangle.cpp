#include "docmodel/IVParTriangle.h"

#include "docmodel/MDynClass.h"
#include "docmodel/MDynFraming.h"
#include "foundation/MChunkHeader.h"
#include "foundation/MFile.h"

namespace {

MDynClass g_triangleClass;

struct Registration {
    Registration() {
        RegisterClass(g_triangleClass, "IVParTriangle", "PTRIAN", 2, 0,
                      []() -> MDynBase* { return new IVParTriangle; }, {"IVPar"});
    }
} g_registration;

constexpr uint32_t kPayload = 5 * 4 + 4;  // five colours, the triangle flags

}  // namespace

const MDynClass& IVParTriangle::StaticClass() { return g_triangleClass; }

const MDynClass& IVParTriangle::GetClass() const { return StaticClass(); }

void* IVParTriangle::Cast(const MDynClass& record) {
    return &record == &StaticClass() ? static_cast<IVParTriangle*>(this) : IVPar::Cast(record);
}

void IVParTriangle::CopyFrom(MDynBase& other) {
    IVPar::CopyFrom(other);
    if (IVParTriangle* o = MDynCast<IVParTriangle>(&other)) {
        edgeColor = o->edgeColor;
        frontLowColor = o->frontLowColor;
        frontHighColor = o->frontHighColor;
        backLowColor = o->backLowColor;
        backHighColor = o->backHighColor;
        triangleFlags = o->triangleFlags;
    }
}

bool IVParTriangle::WriteChunk(MFile& stream) {
    return WriteFramedObject(stream, *this, StaticClass(),
                             {[this](MFile& s) { return IVPar::WriteChunk(s); }},
                             [this](MFile& s) { return WriteData(s); });
}

bool IVParTriangle::ReadChunk(MFile& stream) {
    return ReadFramedObject(
        stream, StaticClass(),
        {{&IVPar::StaticClass(), [this](MFile& s) { return IVPar::ReadChunk(s); }}},
        [this](MFile& s, const MChunkHeader& data) { return ReadData(s, data); });
}

bool IVParTriangle::WriteData(MFile& stream) {
    return edgeColor.Write(stream) && frontLowColor.Write(stream) &&
           frontHighColor.Write(stream) && backLowColor.Write(stream) &&
           backHighColor.Write(stream) && stream.WriteU32(triangleFlags);
}

bool IVParTriangle::ReadData(MFile& stream, const MChunkHeader& data) {
    return data.Length() >= kPayload && edgeColor.Read(stream) && frontLowColor.Read(stream) &&
           frontHighColor.Read(stream) && backLowColor.Read(stream) &&
           backHighColor.Read(stream) && stream.ReadU32(&triangleFlags);
}
