#include "docmodel/IVDependency.h"

#include <string>

#include "docmodel/MDynClass.h"
#include "docmodel/MDynFraming.h"
#include "foundation/MChunkHeader.h"
#include "foundation/MFile.h"

namespace {

MDynClass g_dependencyObjectClass;

struct Registration {
    Registration() {
        RegisterClass(g_dependencyObjectClass, "IVDependency", "IVDEPD", 2, 0,
                      []() -> MDynBase* { return new IVDependency; },
                      {"IVObjectMouse", "MDependency"});
    }
} g_registration;

}  // namespace

const MDynClass& IVDependency::StaticClass() { return g_dependencyObjectClass; }

const MDynClass& IVDependency::GetClass() const { return StaticClass(); }

void* IVDependency::Cast(const MDynClass& record) {
    if (&record == &StaticClass())
        return static_cast<IVDependency*>(this);
    if (void* part = IVObjectMouse::Cast(record))
        return part;
    return MDependency::Cast(record);
}

void IVDependency::CopyFrom(MDynBase& other) {
    IVObjectMouse::CopyFrom(other);
    MDependency::CopyFrom(other);
    if (IVDependency* o = MDynCast<IVDependency>(&other))
        m_name = o->m_name.View();
}

bool IVDependency::WriteChunk(MFile& stream) {
    return WriteFramedObject(stream, *this, StaticClass(),
                             {[this](MFile& s) { return IVObjectMouse::WriteChunk(s); },
                              [this](MFile& s) { return MDependency::WriteChunk(s); }},
                             [this](MFile& s) { return WriteData(s); });
}

bool IVDependency::ReadChunk(MFile& stream) {
    return ReadFramedObject(
        stream, StaticClass(),
        {{&IVObjectMouse::StaticClass(), [this](MFile& s) { return IVObjectMouse::ReadChunk(s); }},
         {&MDependency::StaticClass(), [this](MFile& s) { return MDependency::ReadChunk(s); }}},
        [this](MFile& s, const MChunkHeader& d) { return ReadData(s, d); });
}

bool IVDependency::WriteData(MFile& stream) { return WriteString(m_name, stream); }

bool IVDependency::ReadData(MFile& stream, const MChunkHeader& data) {
    uint16_t length = 0;
    if (data.Length() < 2 || !stream.ReadU16(&length))
        return false;
    // Checked before the name is sized: the length comes from the file.
    if (length > data.Length() - 2)
        return false;
    std::string text(length, '\0');
    if (stream.ReadBytes(text.data(), length) != length)
        return false;
    m_name = text;
    return true;
}
