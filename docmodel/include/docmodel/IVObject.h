#pragma once

#include <cstdint>

#include "docmodel/IVAxis.h"
#include "docmodel/IVTransform.h"
#include "docmodel/MDynBase.h"
#include "docmodel/MDynClassImpl.h"
#include "docmodel/MDynPtr.h"

class IVEngine;
class IVViewPoint;
class MFile;
class MStlBase;

// Kind bits of viewer objects; a scene counts its entries per bit.
inline constexpr uint8_t kObjectKindDependency = 0;
inline constexpr uint8_t kObjectKindSection = 2;
inline constexpr uint8_t kObjectKindMesh = 3;

// Everything a scene shows: an object with its own axis (how its coordinates map into the
// scene), a kind mask given by the constructing class and a visible flag. Abstract: each
// creatable class supplies Transform. The axis is never stored; owners set it after reading.
class IVObject : public MDynClassImpl<IVObject, MVirtual<MDynBase>> {
public:
    // Its object chunk is nested by derived classes.
    static constexpr MDynDescriptor kClass{
        .name = "IVObject", .tag = "IVOBJ", .major = 2, .creatable = false};

    // Axis (a clone of the other's), kind and visible flag.
    void CopyFields(IVObject& other);

    // The viewer operations, in their fixed slot order.
    // 1. The axis object's transform.
    virtual void ApplyAxis(IVTransform& out);
    // 2. minimum x, maximum x, minimum y, maximum y, minimum z, maximum z; the empty box
    //    (minima the largest finite float, maxima its negation) unless a class knows better.
    virtual void GetBoundingBox(float box[6]);
    // 3. minimum x, maximum x, minimum y, maximum y; empty in the same way by default.
    virtual void GetBoundingBox2D(float box[4]);
    // 4. Hands m on to Transform.
    virtual void Move(const IVTransform& m);
    // 5. Moves by m given in the coordinates of `axis`: Transform(m ∘ axis⁻¹ ∘ own axis).
    virtual void MoveRelative(const IVTransform& m, IVAxis& axis);
    // 6. A new display parameter object suited to the object; empty by default.
    virtual MDynPtr<MDynBase> CreateParameters();
    // 7. Replaces the axis by a new object of the same axis kind (IVAxisOrient,
    //    IVAxisTransform or plain IVAxis) with the given axis's fields; `axis` is not shared.
    virtual void SetAxis(IVAxis& axis);
    // 8..10. Drawing by the engine; the defaults draw nothing and return true. `parameters`
    //    is the entry's display parameter object, `context` the drawing context the engine
    //    lends for the overlay pass (2 or 4), `pixels` the bitmap's memory.
    virtual bool DrawShaded(IVEngine* engine, MDynBase* parameters);
    virtual bool DrawOverlay(IVEngine* engine, MDynBase* parameters, void* context, int pass);
    virtual bool DrawDirect(void* pixels, IVEngine* engine, MDynBase* parameters,
                            IVViewPoint* view);
    // 11. Applies the transform to the object's own stored geometry.
    virtual void Transform(const IVTransform& m) = 0;
    // The mesh this object holds, or null. Mesh objects override it; sections reach the mesh
    // they cut through it.
    virtual MStlBase* Mesh() { return nullptr; }

    // This object's axis := a clone of the other object's axis.
    void CopyAxis(IVObject& other);
    IVAxis* Axis() const { return m_axis.Get(); }
    uint8_t Kind() const { return m_kind; }
    bool Visible() const { return m_visible != 0; }
    void SetVisible(bool visible) { m_visible = visible ? 1 : 0; }

    // The box the empty bounding box is made of: bits 0x7F7FFFFF.
    static void SetEmptyBox(float* box, int axes);

    // DATA payload (version 2.0): u8 visible.
    bool WriteData(MFile& stream);
    bool ReadData(MFile& stream, const MChunkHeader& data);

protected:
    explicit IVObject(uint8_t kind);
    ~IVObject() override = default;

private:
    MDynPtr<IVAxis> m_axis;
    uint8_t m_kind;
    uint8_t m_visible = 1;
};
