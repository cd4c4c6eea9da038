#include "docmodel/IVObject.h"

#include <limits>

#include "docmodel/IVAxisOrient.h"
#include "docmodel/IVAxisTransform.h"
#include "docmodel/MDynClass.h"
#include "foundation/MChunkHeader.h"
#include "foundation/MFile.h"

IVObject::IVObject(uint8_t kind) : m_axis(MDynPtr<IVAxis>::Make()), m_kind(kind) {}

void IVObject::CopyFields(IVObject& other) {
    if (&other == this) return;
    CopyAxis(other);
    m_kind = other.m_kind;
    m_visible = other.m_visible;
}

void IVObject::CopyAxis(IVObject& other) {
    if (!other.m_axis) {
        m_axis.Reset();
        return;
    }
    MDynPtr<MDynBase> copy;
    Clone(&copy, *other.m_axis);
    m_axis = MDynPtrCast<IVAxis>(copy);
}

void IVObject::ApplyAxis(IVTransform& out) {
    if (m_axis)
        m_axis->Apply(out);
    else
        out.SetIdentity();
}

void IVObject::SetEmptyBox(float* box, int axes) {
    const float big = std::numeric_limits<float>::max();  // bits 0x7F7FFFFF
    for (int k = 0; k < axes; ++k) {
        box[2 * k] = big;
        box[2 * k + 1] = -big;
    }
}

void IVObject::GetBoundingBox(float box[6]) { SetEmptyBox(box, 3); }

void IVObject::GetBoundingBox2D(float box[4]) { SetEmptyBox(box, 2); }

void IVObject::Move(const IVTransform& m) { Transform(m); }

void IVObject::MoveRelative(const IVTransform& m, IVAxis& axis) {
    IVTransform given, own;
    axis.Apply(given);
    ApplyAxis(own);
    Transform(IVTransform::Compose(IVTransform::Compose(m, given.Inverted()), own));
}

MDynPtr<MDynBase> IVObject::CreateParameters() { return {}; }

void IVObject::SetAxis(IVAxis& axis) {
    MDynPtr<IVAxis> fresh;
    if (MDynCast<IVAxisOrient>(&axis))
        fresh = MDynPtr<IVAxisOrient>::Make();
    else if (MDynCast<IVAxisTransform>(&axis))
        fresh = MDynPtr<IVAxisTransform>::Make();
    else
        fresh = MDynPtr<IVAxis>::Make();
    fresh->CopyFrom(axis);
    m_axis = std::move(fresh);
}

bool IVObject::DrawShaded(IVEngine*, MDynBase*) { return true; }

bool IVObject::DrawOverlay(IVEngine*, MDynBase*, void*, int) { return true; }

bool IVObject::DrawDirect(void*, IVEngine*, MDynBase*, IVViewPoint*) { return true; }

bool IVObject::WriteData(MFile& stream) { return stream.WriteU8(m_visible); }

bool IVObject::ReadData(MFile& stream, const MChunkHeader& data) {
    return data.Length() >= 1 && stream.ReadU8(&m_visible);
}
