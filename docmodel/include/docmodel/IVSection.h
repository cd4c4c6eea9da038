#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <vector>

#include "docmodel/IVDependency.h"
#include "mesh/MStlTypes.h"

class MStlBase;

// One point of a section polyline, linked into its polyline's ring. Records come from a
// process-wide pool and go back to it when their polyline is discarded.
struct IVSectionPoint {
    float x = 0, y = 0, z = 0;
    IVSectionPoint* next = nullptr;
    IVSectionPoint* prev = nullptr;

    bool SamePlace(const IVSectionPoint& o) const { return x == o.x && y == o.y && z == o.z; }
};

// A polyline of a section: a ring of points (first point and count) and a closed flag. It owns
// its points (they return to the pool when it is destroyed); it is moved, never copied.
class IVSectionPolyline {
public:
    IVSectionPolyline() = default;
    IVSectionPolyline(const IVSectionPolyline&) = delete;
    IVSectionPolyline& operator=(const IVSectionPolyline&) = delete;
    ~IVSectionPolyline() { Clear(); }

    const IVSectionPoint* First() const { return m_first; }
    const IVSectionPoint* Last() const { return m_first ? m_first->prev : nullptr; }
    uint32_t Count() const { return m_count; }
    bool Closed() const { return m_closed != 0; }
    // The points in order, first to last.
    std::vector<std::array<float, 3>> Points() const;

    void SetClosed(bool closed) { m_closed = closed ? 1 : 0; }
    void Append(float x, float y, float z);
    // Inserts before the first point; the new point becomes the first.
    void Prepend(float x, float y, float z);
    void RemoveLast();
    // Gives every point back to the pool.
    void Clear();

private:
    IVSectionPoint* m_first = nullptr;
    uint32_t m_count = 0;
    uint8_t m_closed = 0;
};

// A cutting plane through one mesh object (the section's only input), given by a point of the
// plane and its normal. UpdateSection computes the polylines in which the plane cuts the mesh;
// they are kept here and never stored. The object chunk "IVSEC" holds the identity chunk, the
// IVDEPD chunk and a DATA chunk of version 1.0.
//
// The mesh is reached through input 0's IVObject::Mesh(), which mesh objects override, and
// the section's box is input 0's GetBoundingBox when input 0 holds a mesh.
class IVSection : public MDynClassImpl<IVSection, IVDependency> {
public:
    static constexpr MDynDescriptor kClass{.name = "IVSection", .tag = "IVSEC", .major = 1};

    IVSection() : MDynClassImpl(kObjectKindSection) {}

    // After the IVDependency part: point and normal.
    void CopyFields(IVSection& other) { SetPlane(other.m_point, other.m_normal); }

    // The box of input 0 when it holds a mesh, else the empty box.
    void GetBoundingBox(float box[6]) override;
    // A new IVParSection (created by class name), or empty when that class is not linked in.
    MDynPtr<MDynBase> CreateParameters() override;
    // point := L·point + t, normal := L·normal; the section is recomputed when an earlier
    // UpdateSection found a mesh.
    void Transform(const IVTransform& m) override;

    // The section depends on exactly one object, the mesh it cuts.
    void SetSource(MDependency* object);
    // Discards the previous result and cuts the mesh of input 0 (if any) by the plane. Marks
    // in the mesh are used as scratch: every facet's `visited` byte and every vertex's
    // `border` byte are overwritten, and vertex-facet links are switched on.
    void UpdateSection();

    const std::list<IVSectionPolyline>& Result() const { return m_result; }
    void SetPlane(const float point[3], const float normal[3]);
    const float* Point() const { return m_point; }
    const float* Normal() const { return m_normal; }

    // DATA payload (version 1.0): point x, y, z, normal x, y, z (f32 each).
    bool WriteData(MFile& stream);
    bool ReadData(MFile& stream, const MChunkHeader& data);

protected:
    ~IVSection() override = default;

private:
    struct Crossing {
        float x, y, z;
        bool SamePlace(const IVSectionPoint* p) const {
            return p && p->x == x && p->y == y && p->z == z;
        }
    };
    struct Step {
        MStlFacetRef facet = kNoRef;
        MStlVertexRef corner = kNoRef;
    };

    void Cut();
    void WalkFrom(MStlFacetRef facet);
    double Distance(MStlVertexRef v) const;
    Crossing Cross(MStlVertexRef p, MStlVertexRef q) const;
    Step Neighbour(MStlVertexRef e0, MStlVertexRef e1) const;
    uint8_t Side(MStlVertexRef v) const;

    float m_point[3] = {0, 0, 0};
    float m_normal[3] = {0, 0, 0};
    // The section record.
    std::list<IVSectionPolyline> m_result;
    // Borrowed from input 0, which the section holds; only valid during UpdateSection, and
    // afterwards only tells whether one was found.
    MStlBase* m_mesh = nullptr;
    float m_planeNormal[3] = {0, 0, 0};
    float m_planeOffset = 0;
};
