#pragma once

#include <cstdint>
#include <vector>

#include "mesh/MStlTypes.h"

class MStlBase;

namespace mesh::detail {

// The decoder's border machine: the same contours, heads, gate and stop point as
// MStlGrowBorder, evolving by the same Start, Advance and growing steps, but so that no
// stream, however it was made, costs more than its length times a logarithm. MStlGrowBorder
// finds a point by its index by walking the border and moves a split's run and a union's
// other contour point by point; a stream can ask for that on every step. Here:
//   - each contour keeps its ring links (next, prev) and its count; points do not record
//     their contour, so a union is four link changes, and a split is four link changes once
//     the run's length and whether it holds the head are known;
//   - a Fenwick tree over the contours, by creation order, gives the points before a
//     contour. New contours are only ever appended to the list (Start and OpSplit append,
//     OpUnion and OpClose remove), so creation order is list order;
//   - walking (to the indexed point, or along a split's run and the rest at once, whichever
//     ends first) is paid from a credit that every step adds to, so all walking together is
//     linear in the stream;
//   - when the credit does not cover a walk, the contour gets an implicit treap over its
//     points in order from its head (subtree sizes, parent links): a point's position, the
//     point at a position, a split and a join by position are then O(log n). A treap is kept
//     only while positions are asked of the contour; after a sixteenth of its count in plain
//     steps without one it is dropped, and built again from the ring in linear time (which
//     those steps paid for) when needed.
// Valid streams split rarely and do not run out of credit, so they decode with ring links
// alone, as fast as before.
//
// Vertex border counts and facet visited marks change exactly as MStlGrowBorder's UseVertex,
// ReleaseVertex and MarkFacet change them, so the mesh comes out identical.
class MStlRankedBorder {
public:
    // Credit for walking added by every step; the decoder's default keeps valid streams off
    // the treaps. Tests give 0 to put every position on a treap.
    static constexpr uint32_t kDefaultCreditPerStep = 8;

    explicit MStlRankedBorder(MStlBase& mesh, uint32_t creditPerStep = kDefaultCreditPerStep);
    MStlRankedBorder(const MStlRankedBorder&) = delete;
    MStlRankedBorder& operator=(const MStlRankedBorder&) = delete;

    // A new walk at `facet`: every contour goes; one contour of its corners, gate at corner 0.
    void Start(MStlFacetRef facet);
    // The gate moves on; after a whole round without growth it becomes kNoRef.
    void Advance();
    // The point at `index` counting all points of all contours in list order, each contour
    // from its head, and its contour; false when the index is beyond the border.
    bool PointAt(uint32_t index, uint32_t* point, uint32_t* contour);
    // Applies a growing code (OpNewVertex .. OpClose) for the facet across the gate with third
    // vertex c; OpSplit and OpUnion take the found point and its contour from PointAt.
    // Requires: a gate; for OpSplit a point of the current contour other than the gate and
    // its next, for OpUnion a point of another contour.
    void Grow(uint8_t op, MStlFacetRef facet, MStlVertexRef c, uint32_t found, uint32_t other);
    // Every contour goes.
    void Clear();

    uint32_t Gate() const { return m_gate; }
    uint32_t Stop() const { return m_stop; }
    uint32_t CurrentContour() const { return m_current; }
    // The contour list: first, next (kNoRef after the last), and each one's head and count.
    uint32_t FirstContour() const { return m_first; }
    uint32_t NextContour(uint32_t k) const { return m_contours[k].next; }
    uint32_t Head(uint32_t k) const { return m_contours[k].head; }
    uint32_t Count(uint32_t k) const { return m_contours[k].count; }
    uint32_t Next(uint32_t p) const { return m_points[p].next; }
    uint32_t Prev(uint32_t p) const { return m_points[p].prev; }
    MStlVertexRef VertexOf(uint32_t p) const { return m_points[p].vertex; }

private:
    struct Point {
        MStlVertexRef vertex;
        uint32_t next, prev;           // the ring
        uint32_t left, right, parent;  // the treap, while the contour keeps one
        uint32_t size;
        uint32_t priority;
    };
    struct Contour {
        uint32_t head = kNoRef;
        uint32_t count = 0;
        uint32_t next = kNoRef, prev = kNoRef;  // the contour list
        uint32_t root = kNoRef;                 // valid while ranked
        uint32_t counted = 0;                   // this contour's count in the Fenwick tree
        uint32_t plainSteps = 0;                // steps since positions were last asked
        bool alive = false;
        bool ranked = false;
        bool dirty = false;  // count differs from counted
    };

    // Storage.
    uint32_t NewPoint(MStlVertexRef vertex);
    void FreePoint(uint32_t p);
    // Takes `steps` of walking from the credit when it holds them.
    bool Spend(uint64_t steps);
    uint32_t NewContour();
    void DestroyContour(uint32_t k);
    void UseVertex(MStlVertexRef v);
    void ReleaseVertex(MStlVertexRef v);

    // Ring edits that keep the treap, when there is one.
    void InsertAfter(uint32_t k, uint32_t after, uint32_t p);
    void Remove(uint32_t k, uint32_t p);
    void PlainStep(uint32_t k);
    void CountChanged(uint32_t k);

    // The growing steps that restructure contours.
    void Split(uint32_t found, MStlVertexRef c);
    bool WalkSplitRun(uint32_t found, uint32_t* length, bool* holdsHead);
    void Union(uint32_t found, uint32_t other, MStlVertexRef c);
    void Close(MStlVertexRef c);

    // Implicit treap.
    uint32_t Size(uint32_t t) const { return t == kNoRef ? 0 : m_points[t].size; }
    void Update(uint32_t t);
    void EnsureRanked(uint32_t k);
    uint32_t Rank(uint32_t p) const;
    uint32_t Select(uint32_t root, uint32_t index) const;
    void SplitTreap(uint32_t t, uint32_t k, uint32_t* left, uint32_t* right);
    uint32_t Merge(uint32_t a, uint32_t b);
    void EraseFromTreap(uint32_t k, uint32_t p);

    // Fenwick tree over contour counts.
    void SyncCounts();
    void FenwickAdd(uint32_t k, int64_t delta);
    void FenwickGrow();

    MStlBase& m_mesh;
    std::vector<Point> m_points;
    uint32_t m_freePoints = kNoRef;
    // Contours of the current walk by creation order; contours that went stay, not alive.
    std::vector<Contour> m_contours;
    uint32_t m_first = kNoRef, m_last = kNoRef;
    std::vector<uint64_t> m_fenwick;  // 1-based, size a power of two plus one
    std::vector<uint32_t> m_dirty;
    std::vector<uint32_t> m_stack;
    uint64_t m_random;
    uint64_t m_credit = 0;
    uint32_t m_creditPerStep;
    uint32_t m_current = kNoRef;
    uint32_t m_gate = kNoRef;
    uint32_t m_stop = kNoRef;
};

}  // namespace mesh::detail
