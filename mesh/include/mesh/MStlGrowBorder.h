#pragma once

#include <cstdint>
#include <vector>

#include "mesh/MStlTypes.h"

class MStlBase;

// Case codes of the border machine; they are also the operation codes of the mesh stream.
enum MStlOp : uint8_t {
    OpSkip = 0,
    OpSeed = 1,
    OpNewVertex = 2,
    OpConnectForward = 3,
    OpConnectBackward = 4,
    OpSplit = 5,
    OpUnion = 6,
    OpClose = 7,
    OpEnd = 255,
};

// The data of one border point: the vertex it carries and its gate state (0 until its edge
// has been examined, 2 when no facet lies across it).
struct MStlBorderPointData {
    MStlVertexRef vertex = kNoRef;
    uint8_t gateState = 0;
};

// Border points and contours are referred to by index into the machine's pool.
using M3dPointRef = uint32_t;
using M3dContourRef = uint32_t;

struct M3dBorderPoint {
    MStlBorderPointData data;
    M3dPointRef next = kNoRef;
    M3dPointRef prev = kNoRef;
    // While the machine looks across through a table (UseAcrossTable): the half-edge of a
    // walked facet from this point's vertex to the next point's.
    uint32_t edge = kNoRef;
};

// A closed, doubly linked ring of points; contours form the machine's ordered contour list.
struct M3dBorderContour {
    M3dPointRef head = kNoRef;
    uint32_t count = 0;
    M3dContourRef next = kNoRef;
    M3dContourRef prev = kNoRef;
};

// The border machine: walks a mesh from a seed facet outwards, one facet at a time, keeping
// the border between the walked and the unwalked part as closed contours of border points.
// At each step it looks at the gate edge (gate point -> its next point), finds the unwalked
// facet across it, classifies where that facet's third corner lies (the case code) and
// updates the contours. The mesh encoder and decoder run the same Start, Advance and GrowStep
// on the same sequence of codes, so the contours evolve identically on both sides.
//
// Points come from a pool owned by the machine and recycled through a free list; nothing
// observable depends on where a point's storage comes from.
class MStlGrowBorder {
public:
    explicit MStlGrowBorder(MStlBase& mesh);
    MStlGrowBorder(const MStlGrowBorder&) = delete;
    MStlGrowBorder& operator=(const MStlGrowBorder&) = delete;
    virtual ~MStlGrowBorder();

    // Slots 0..9.
    virtual void Grow(MStlFacetRef facet);
    virtual bool Run();
    virtual void GrowAll();
    virtual void PointCreated(M3dPointRef point);
    virtual void Start(MStlFacetRef facet);
    virtual bool CanGrow();
    virtual void UseVertex(MStlVertexRef vertex);
    virtual void ReleaseVertex(MStlVertexRef vertex);
    virtual void MarkFacet(MStlFacetRef facet);
    virtual bool AcceptFacet(MStlFacetRef facet);

    // Finds the single facet across the gate edge (a -> b, crossed as b -> a); false when
    // there is none or more than one (an edge of three or more facets is a border).
    bool FindFacetAcrossGate();
    // Classifies the third vertex of the facet across; returns the case code (0 when the
    // facet cannot be added now) and keeps it as the current case.
    uint8_t Classify();
    // Applies the current case code; false for a code that grows nothing.
    bool GrowStep();
    // From now on FindFacetAcrossGate reads the facet across from `across` (per half-edge
    // 3f + i, the half-edge across it or kNoRef) and the length of the search it stands for
    // from `degree` (per vertex, its facets up to 255), instead of searching the links, with
    // the same results; null goes back to searching. Both are what BuildAcrossTable makes,
    // must outlive their use and be set before Start. Under the opposite-edge rule only.
    void UseAcrossTable(const uint32_t* across, const uint8_t* degree) {
        m_across = across;
        m_degree = degree;
    }
    // Moves the gate one point on; ends the walk after a whole round without growth.
    void Advance();

    // Removes every contour and gives its points back (border counts are not changed).
    void ClearContours();

    // What the steps above have passed since construction: facets looked at across a gate,
    // points passed by Classify's split and union searches, points moved by OpSplit and
    // OpUnion. One step can pass a vertex's whole facet list or the whole border, so a walk's
    // cost is its number of steps plus this.
    uint64_t SearchSteps() const { return m_searchSteps; }

    // Walk state.
    M3dPointRef Gate() const { return m_gate; }
    M3dContourRef CurrentContour() const { return m_current; }
    M3dContourRef FirstContour() const { return m_firstContour; }
    uint32_t ContourCount() const { return m_contourCount; }
    const M3dBorderContour& Contour(M3dContourRef c) const { return m_contourPool[c]; }
    const M3dBorderPoint& Point(M3dPointRef p) const { return m_points[p]; }
    M3dBorderPoint& Point(M3dPointRef p) { return m_points[p]; }
    uint8_t Case() const { return m_case; }
    void SetCase(uint8_t code) { m_case = code; }
    MStlFacetRef FacetAcross() const { return m_facetAcross; }
    MStlVertexRef ThirdVertex() const { return m_thirdVertex; }
    M3dPointRef FoundPoint() const { return m_foundPoint; }
    M3dContourRef OtherContour() const { return m_otherContour; }
    MStlBase& Mesh() { return m_mesh; }

    // Position of `point` counting all points of all contours in list order, each contour
    // from its head; 0xFFFFFFFF when no contour holds it.
    uint32_t PointIndex(M3dPointRef point) const;
    // The point at `index` in that count and its contour; false when the index is beyond.
    bool PointAt(uint32_t index, M3dPointRef* point, M3dContourRef* contour) const;

    // Flags (record vertices, record facets, selected facets only, mark facets selected,
    // opposite-edge rule, advance gate); the codec uses the defaults.
    bool recordVertices = false;
    bool recordFacets = false;
    bool selectedOnly = false;
    bool markSelected = false;
    bool oppositeEdgeRule = true;
    bool advanceGate = true;
    std::vector<MStlVertexRef> touchedVertices;
    std::vector<MStlFacetRef> touchedFacets;

protected:
    M3dPointRef NewPoint(MStlVertexRef vertex);
    void FreePoint(M3dPointRef p);
    M3dContourRef NewContour();
    void FreeContour(M3dContourRef c);
    void AppendContour(M3dContourRef c);
    void UnlinkContour(M3dContourRef c);
    void InsertAfter(M3dContourRef c, M3dPointRef after, M3dPointRef p);
    void AppendToContour(M3dContourRef c, M3dPointRef p);
    void RemoveFromContour(M3dContourRef c, M3dPointRef p);
    void DestroyContour(M3dContourRef c);
    void CleanContour(M3dContourRef c);
    // GrowStep without the virtual hooks (PointCreated, UseVertex, ReleaseVertex, MarkFacet):
    // their own implementations are run directly. For a walker that overrides none of them.
    bool GrowStepPlain();

    // Sets the case and the facet data directly (used by the decoder, which reads the
    // classification from the stream instead of computing it).
    void SetFacetAcross(MStlFacetRef facet, MStlVertexRef third) {
        m_facetAcross = facet;
        m_thirdVertex = third;
    }
    void SetFound(M3dPointRef point, M3dContourRef contour) {
        m_foundPoint = point;
        m_otherContour = contour;
    }

    MStlBase& m_mesh;
    M3dContourRef m_firstContour = kNoRef;
    M3dContourRef m_lastContour = kNoRef;
    uint32_t m_contourCount = 0;
    uint8_t m_case = 0;
    M3dContourRef m_current = kNoRef;
    M3dPointRef m_gate = kNoRef;
    M3dPointRef m_stop = kNoRef;
    MStlFacetRef m_facetAcross = kNoRef;
    MStlVertexRef m_thirdVertex = kNoRef;
    M3dPointRef m_foundPoint = kNoRef;
    M3dContourRef m_otherContour = kNoRef;
    uint64_t m_searchSteps = 0;
    const uint32_t* m_across = nullptr;
    const uint8_t* m_degree = nullptr;
    uint32_t m_acrossEdge = kNoRef;  // the half-edge b -> a of the facet across, from the table

private:
    template <bool kHooks>
    bool GrowStepWith();
    bool FindFacetInTable();
    std::vector<M3dBorderPoint> m_points;
    M3dPointRef m_freePoints = kNoRef;
    std::vector<M3dBorderContour> m_contourPool;
    M3dContourRef m_freeContours = kNoRef;
};
