#include "docmodel/IVParSection.h"

#include "docmodel/MDynClass.h"
#include "docmodel/MDynFraming.h"
#include "foundation/MChunkHeader.h"

namespace {

MDynClass g_sectionClass;

struct Registration {
    Registration() {
        RegisterClass(g_sectionClass, "IVParSection", "PSEC", 2, 0,
                      []() -> MDynBase* { return new IVParSection; }, {"IVParBaseLine"});
    }
} g_registration;

}  // namespace

IVParSection::IVParSection() { color = kColorRed; }

const MDynClass& IVParSection::StaticClass() { return g_sectionClass; }

const MDynClass& IVParSection::GetClass() const { return StaticClass(); }

void* IVParSection::Cast(const MDynClass& record) {
    return &record == &StaticClass() ? static_cast<IVParSection*>(this)
                                     : IVParBaseLine::Cast(record);
}

void IVParSection::CopyFrom(MDynBase& other) { IVParBaseLine::CopyFrom(other); }

bool IVParSection::WriteChunk(MFile& stream) {
    return WriteFramedObject(stream, *this, StaticClass(),
                             {[this](MFile& s) { return IVParBaseLine::WriteChunk(s); }},
                             [](MFile&) { return true; });
}

bool IVParSection::ReadChunk(MFile& stream) {
    return ReadFramedObject(
        stream, StaticClass(),
        {{&IVParBaseLine::StaticClass(), [this](MFile& s) { return IVParBaseLine::ReadChunk(s); }}},
        [](MFile&, const MChunkHeader&) { return true; });
}
