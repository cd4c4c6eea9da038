#pragma once

#include "docmodel/IVPar.h"
#include "docmodel/IVParStroke.h"

class MChunkHeader;
class MFile;

// How lines are drawn: their colour, two stored values and a size.
// Object chunk "PBLINE": the identity (in the most derived class's chunk only), the "PAR" part,
// then DATA 2.0.
class IVParBaseLine : public virtual IVPar, public IVParStroke {
public:
    IVParBaseLine() = default;

    static const MDynClass& StaticClass();
    const MDynClass& GetClass() const override;
    void* Cast(const MDynClass& record) override;
    void CopyFrom(MDynBase& other) override;
    bool Write(MFile& stream) override { return WriteChunk(stream); }
    bool Read(MFile& stream) override { return ReadChunk(stream); }

    // This class's own object chunk (the part a derived class nests inside its chunk).
    bool WriteChunk(MFile& stream);
    bool ReadChunk(MFile& stream);

    // DATA payload: the stroke's 16 bytes.
    bool WriteData(MFile& stream) { return WriteStroke(stream); }
    bool ReadData(MFile& stream, const MChunkHeader& data) { return ReadStroke(stream, data); }

protected:
    ~IVParBaseLine() override = default;
};
