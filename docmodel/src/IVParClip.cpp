#include "docmodel/IVParClip.h"

#include "docmodel/MDynClass.h"
#include "docmodel/MDynFraming.h"
#include "foundation/MChunkHeader.h"
#include "foundation/MFile.h"

namespace {

MDynClass g_clipClass;

struct Registration {
    Registration() {
        RegisterClass(g_clipClass, "IVParClip", "PCLIP", 2, 0,
                      []() -> MDynBase* { return new IVParClip; }, {"IVPar"});
    }
} g_registration;

constexpr uint32_t kPayload = 6 * 4 + 1;  // normal, point, enabled byte

bool WriteVector(MFile& stream, const std::array<float, 3>& v) {
    return stream.WriteF32(v[0]) && stream.WriteF32(v[1]) && stream.WriteF32(v[2]);
}

bool ReadVector(MFile& stream, std::array<float, 3>* v) {
    return stream.ReadF32(&(*v)[0]) && stream.ReadF32(&(*v)[1]) && stream.ReadF32(&(*v)[2]);
}

}  // namespace

const MDynClass& IVParClip::StaticClass() { return g_clipClass; }

const MDynClass& IVParClip::GetClass() const { return StaticClass(); }

void* IVParClip::Cast(const MDynClass& record) {
    return &record == &StaticClass() ? static_cast<IVParClip*>(this) : IVPar::Cast(record);
}

void IVParClip::CopyFrom(MDynBase& other) {
    IVPar::CopyFrom(other);
    if (IVParClip* o = MDynCast<IVParClip>(&other)) {
        clipNormal = o->clipNormal;
        clipPoint = o->clipPoint;
        clipEnabled = o->clipEnabled;
    }
}

bool IVParClip::WriteChunk(MFile& stream) {
    return WriteFramedObject(stream, *this, StaticClass(),
                             {[this](MFile& s) { return IVPar::WriteChunk(s); }},
                             [this](MFile& s) { return WriteData(s); });
}

bool IVParClip::ReadChunk(MFile& stream) {
    return ReadFramedObject(
        stream, StaticClass(),
        {{&IVPar::StaticClass(), [this](MFile& s) { return IVPar::ReadChunk(s); }}},
        [this](MFile& s, const MChunkHeader& data) { return ReadData(s, data); });
}

bool IVParClip::WriteData(MFile& stream) {
    return WriteVector(stream, clipNormal) && WriteVector(stream, clipPoint) &&
           stream.WriteU8(clipEnabled);
}

bool IVParClip::ReadData(MFile& stream, const MChunkHeader& data) {
    return data.Length() >= kPayload && ReadVector(stream, &clipNormal) &&
           ReadVector(stream, &clipPoint) && stream.ReadU8(&clipEnabled);
}
