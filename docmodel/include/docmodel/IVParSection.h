#pragma once

#include "docmodel/IVParBaseLine.h"

class MChunkHeader;
class MFile;

// The line parameters a section is drawn with: those of IVParBaseLine, red by default. It has
// no fields of its own. Object chunk "PSEC": the identity, the "PBLINE" part, an empty DATA
// 2.0.
class IVParSection : public IVParBaseLine {
public:
    IVParSection();

    static const MDynClass& StaticClass();
    const MDynClass& GetClass() const override;
    void* Cast(const MDynClass& record) override;
    void CopyFrom(MDynBase& other) override;
    bool Write(MFile& stream) override { return WriteChunk(stream); }
    bool Read(MFile& stream) override { return ReadChunk(stream); }

    bool WriteChunk(MFile& stream);
    bool ReadChunk(MFile& stream);

protected:
    ~IVParSection() override = default;
};
