/*
 * Supplies the defaults at the root of the class tree: stream calls succeed without touching the
 * stream, copying does nothing, and a cast succeeds only for the root record.
 */
#include "docmodel/MDynBase.h"

#include "docmodel/MDynClass.h"

MDynBase::~MDynBase() = default;

void MDynBase::Destroy() { delete this; }

bool MDynBase::Write(MFile&) { return true; }

bool MDynBase::Read(MFile&) { return true; }

bool MDynBase::WriteIdentity(MFile&, const MDynClass&) { return true; }

const MDynClass& MDynBase::StaticClass() { return MDynRegistry::Global().Root(); }

const MDynClass& MDynBase::GetClass() const { return StaticClass(); }

void* MDynBase::Cast(const MDynClass& record) { return &record == &StaticClass() ? this : nullptr; }

void MDynBase::CopyFrom(MDynBase&) {}
