#include "docmodel/IVParSTLData.h"

#include "docmodel/MDynClass.h"
#include "docmodel/MDynFraming.h"
#include "foundation/MChunkHeader.h"
#include "foundation/MFile.h"

namespace {

MDynClass g_stlDataClass;

struct Registration {
    Registration() {
        RegisterClass(g_stlDataClass, "IVParSTLData", "PSTL", 2, 0,
                      []() -> MDynBase* { return new IVParSTLData; },
                      {"IVParTriangle", "IVParBaseLine", "IVParClip"});
    }
} g_registration;

constexpr uint32_t kPayload = 3 * 4 + 4 * 4;  // three display values, four mesh colours

}  // namespace

IVParSTLData::IVParSTLData() {
    edgeColor = kColorBlack;
    frontLowColor = kColorDarkGrey;
    frontHighColor = kColorLightGrey;
    backLowColor = kColorDarkRed;
    backHighColor = kColorMediumRed;
    triangleFlags = 1;
}

const MDynClass& IVParSTLData::StaticClass() { return g_stlDataClass; }

const MDynClass& IVParSTLData::GetClass() const { return StaticClass(); }

void* IVParSTLData::Cast(const MDynClass& record) {
    if (&record == &StaticClass())
        return static_cast<IVParSTLData*>(this);
    if (void* part = IVParTriangle::Cast(record))
        return part;
    if (void* part = IVParBaseLine::Cast(record))
        return part;
    return IVParClip::Cast(record);
}

void IVParSTLData::CopyFrom(MDynBase& other) {
    // Each part copies the one shared IVPar part again; doing so twice changes nothing.
    IVParTriangle::CopyFrom(other);
    IVParBaseLine::CopyFrom(other);
    IVParClip::CopyFrom(other);
    if (IVParSTLData* o = MDynCast<IVParSTLData>(&other)) {
        displayFlags = o->displayFlags;
        secondDisplayValue = o->secondDisplayValue;
        thirdDisplayValue = o->thirdDisplayValue;
        for (int i = 0; i < 4; ++i)
            meshColors[i] = o->meshColors[i];
    }
}

bool IVParSTLData::WriteChunk(MFile& stream) {
    return WriteFramedObject(stream, *this, StaticClass(),
                             {[this](MFile& s) { return IVParTriangle::WriteChunk(s); },
                              [this](MFile& s) { return IVParBaseLine::WriteChunk(s); },
                              [this](MFile& s) { return IVParClip::WriteChunk(s); }},
                             [this](MFile& s) { return WriteData(s); });
}

bool IVParSTLData::ReadChunk(MFile& stream) {
    return ReadFramedObject(
        stream, StaticClass(),
        {{&IVParTriangle::StaticClass(), [this](MFile& s) { return IVParTriangle::ReadChunk(s); }},
         {&IVParBaseLine::StaticClass(), [this](MFile& s) { return IVParBaseLine::ReadChunk(s); }},
         {&IVParClip::StaticClass(), [this](MFile& s) { return IVParClip::ReadChunk(s); }}},
        [this](MFile& s, const MChunkHeader& data) { return ReadData(s, data); });
}

bool IVParSTLData::WriteData(MFile& stream) {
    if (!stream.WriteU32(displayFlags) || !stream.WriteU32(secondDisplayValue) ||
        !stream.WriteU32(thirdDisplayValue))
        return false;
    for (const IVColor& c : meshColors)
        if (!c.Write(stream))
            return false;
    return true;
}

bool IVParSTLData::ReadData(MFile& stream, const MChunkHeader& data) {
    if (data.Length() < kPayload || !stream.ReadU32(&displayFlags) ||
        !stream.ReadU32(&secondDisplayValue) || !stream.ReadU32(&thirdDisplayValue))
        return false;
    for (IVColor& c : meshColors)
        if (!c.Read(stream))
            return false;
    return true;
}
