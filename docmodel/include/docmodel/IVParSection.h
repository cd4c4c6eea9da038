#pragma once

#include "docmodel/IVParBaseLine.h"
#include "docmodel/MDynClassImpl.h"

// The line parameters a section is drawn with: those of IVParBaseLine, red by default. It has
// no fields of its own. Object chunk "PSEC": the identity, the "PBLINE" part, an empty DATA
// 2.0.
class IVParSection : public MDynClassImpl<IVParSection, IVParBaseLine> {
public:
    static constexpr MDynDescriptor kClass{.name = "IVParSection", .tag = "PSEC", .major = 2};

    IVParSection() { color = kColorRed; }

protected:
    ~IVParSection() override = default;
};
