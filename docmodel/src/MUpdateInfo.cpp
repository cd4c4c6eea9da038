/*
 * Registers two run-time classes and gives them casts, copying and framed streaming. Casts and
 * copies pass from MUpdateInfo through MUpdateBase to MDynBase, each level handling its own part.
 */
#include "docmodel/MUpdateInfo.h"

#include "docmodel/MDynClass.h"
#include "docmodel/MDynFraming.h"

namespace {

// Defined above g_registration, so both records are constructed before its constructor fills them
// in.
MDynClass g_updateBaseClass;
MDynClass g_updateInfoClass;

struct Registration {
    Registration() {
        // The null factory means that no object of this class can be created through the registry.
        RegisterClass(g_updateBaseClass, "MUpdateBase", nullptr, {"MDynBase"});
        RegisterClass(g_updateInfoClass, "MUpdateInfo", "MUINFO", 2, 0,
                      []() -> MDynBase* { return new MUpdateInfo; }, {"MUpdateBase"});
    }
} g_registration;

}  // namespace

const MDynClass& MUpdateBase::StaticClass() { return g_updateBaseClass; }

const MDynClass& MUpdateBase::GetClass() const { return StaticClass(); }

void* MUpdateBase::Cast(const MDynClass& record) {
    return &record == &StaticClass() ? static_cast<MUpdateBase*>(this) : MDynBase::Cast(record);
}

void MUpdateBase::CopyFrom(MDynBase& other) {
    MDynBase::CopyFrom(other);
    if (MUpdateBase* o = MDynCast<MUpdateBase>(&other))
        Set(o->m_value1, o->m_value2);
}

const MDynClass& MUpdateInfo::StaticClass() { return g_updateInfoClass; }

const MDynClass& MUpdateInfo::GetClass() const { return StaticClass(); }

void* MUpdateInfo::Cast(const MDynClass& record) {
    // The static_cast comes before the conversion to void pointer, so the address is that of the
    // class asked for.
    return &record == &StaticClass() ? static_cast<MUpdateInfo*>(this)
                                     : MUpdateBase::Cast(record);
}

void MUpdateInfo::CopyFrom(MDynBase& other) {
    MUpdateBase::CopyFrom(other);
    // A source that is only a MUpdateBase still supplies the two base values.
    if (MUpdateInfo* o = MDynCast<MUpdateInfo>(&other)) {
        pair = o->pair;
        values = o->values;
        marks = o->marks;
    }
}

bool MUpdateInfo::Write(MFile& stream) {
    // The DATA chunk carries the version but no fields, and Read accepts it without consuming
    // anything.
    return WriteFramedObject(stream, *this, StaticClass(), {}, [](MFile&) { return true; });
}

bool MUpdateInfo::Read(MFile& stream) {
    return ReadFramedObject(stream, StaticClass(), {},
                            [](MFile&, const MChunkHeader&) { return true; });
}
