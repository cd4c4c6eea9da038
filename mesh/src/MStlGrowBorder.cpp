// The border machine. The orders it keeps (the contour list, each ring from its head, where a
// removed head moves, where the gate goes after each case) decide the border point indices and
// so the bytes of every coded mesh: the encoder and the decoder must evolve identically.

#include "mesh/MStlGrowBorder.h"

#include <algorithm>
#include <span>
#include <utility>

#include "MStlAcrossTable.h"
#include "mesh/MStlBase.h"

using mesh::detail::FacetOf;
using mesh::detail::HalfEdge;
using mesh::detail::NextInFacet;

MStlGrowBorder::MStlGrowBorder(MStlBase& mesh) : m_mesh(mesh) {}

MStlGrowBorder::~MStlGrowBorder() { ClearContours(); }

// ---- point and contour storage ----

M3dPointRef MStlGrowBorder::NewPoint(MStlVertexRef vertex) {
    M3dPointRef p;
    if (m_freePoints != kNoRef) {
        p = m_freePoints;
        m_freePoints = m_points[p].next;
    } else {
        p = static_cast<M3dPointRef>(m_points.size());
        m_points.emplace_back();
    }
    M3dBorderPoint& point = m_points[p];
    point.data.vertex = vertex;
    point.data.gateState = 0;
    point.next = point.prev = kNoRef;
    point.edge = kNoRef;
    return p;
}

void MStlGrowBorder::FreePoint(M3dPointRef p) {
    m_points[p].next = m_freePoints;
    m_points[p].prev = kNoRef;
    m_freePoints = p;
}

M3dContourRef MStlGrowBorder::NewContour() {
    M3dContourRef c;
    if (m_freeContours != kNoRef) {
        c = m_freeContours;
        m_freeContours = m_contourPool[c].next;
    } else {
        c = static_cast<M3dContourRef>(m_contourPool.size());
        m_contourPool.emplace_back();
    }
    m_contourPool[c] = M3dBorderContour{};
    return c;
}

void MStlGrowBorder::FreeContour(M3dContourRef c) {
    m_contourPool[c] = M3dBorderContour{};
    m_contourPool[c].next = m_freeContours;
    m_freeContours = c;
}

void MStlGrowBorder::AppendContour(M3dContourRef c) {
    M3dBorderContour& r = m_contourPool[c];
    r.prev = m_lastContour;
    r.next = kNoRef;
    if (m_lastContour != kNoRef)
        m_contourPool[m_lastContour].next = c;
    else
        m_firstContour = c;
    m_lastContour = c;
    ++m_contourCount;
}

void MStlGrowBorder::UnlinkContour(M3dContourRef c) {
    M3dBorderContour& r = m_contourPool[c];
    if (r.prev != kNoRef)
        m_contourPool[r.prev].next = r.next;
    else
        m_firstContour = r.next;
    if (r.next != kNoRef)
        m_contourPool[r.next].prev = r.prev;
    else
        m_lastContour = r.prev;
    r.next = r.prev = kNoRef;
    --m_contourCount;
}

void MStlGrowBorder::InsertAfter(M3dContourRef c, M3dPointRef after, M3dPointRef p) {
    M3dBorderPoint& a = m_points[after];
    M3dBorderPoint& q = m_points[p];
    q.prev = after;
    q.next = a.next;
    m_points[a.next].prev = p;
    a.next = p;
    ++m_contourPool[c].count;
}

void MStlGrowBorder::AppendToContour(M3dContourRef c, M3dPointRef p) {
    M3dBorderContour& r = m_contourPool[c];
    if (r.head == kNoRef) {
        m_points[p].next = m_points[p].prev = p;
        r.head = p;
        r.count = 1;
        return;
    }
    InsertAfter(c, m_points[r.head].prev, p);  // before the head: at the end of the ring
}

void MStlGrowBorder::RemoveFromContour(M3dContourRef c, M3dPointRef p) {
    M3dBorderContour& r = m_contourPool[c];
    M3dBorderPoint& q = m_points[p];
    if (r.count <= 1) {
        r.head = kNoRef;
        r.count = 0;
    } else {
        m_points[q.prev].next = q.next;
        m_points[q.next].prev = q.prev;
        if (r.head == p) r.head = q.next;
        --r.count;
    }
    q.next = q.prev = kNoRef;
}

void MStlGrowBorder::DestroyContour(M3dContourRef c) {
    M3dBorderContour& r = m_contourPool[c];
    M3dPointRef p = r.head;
    for (uint32_t i = 0; i < r.count; ++i) {
        const M3dPointRef next = m_points[p].next;
        FreePoint(p);
        p = next;
    }
    UnlinkContour(c);
    FreeContour(c);
}

void MStlGrowBorder::ClearContours() {
    while (m_firstContour != kNoRef) DestroyContour(m_firstContour);
    m_current = kNoRef;
    m_gate = kNoRef;
    m_stop = kNoRef;
}

// ---- virtual steps ----

void MStlGrowBorder::Grow(MStlFacetRef facet) {
    if (facet == kNoRef) return;
    Start(facet);
    Run();
}

bool MStlGrowBorder::Run() {
    while (m_gate != kNoRef) {
        if (CanGrow() && GrowStep()) continue;
        Advance();
    }
    return true;
}

void MStlGrowBorder::PointCreated(M3dPointRef) {}

void MStlGrowBorder::Start(MStlFacetRef facet) {
    ClearContours();
    const M3dContourRef c = NewContour();
    AppendContour(c);
    const MStlFacet& f = m_mesh.Facet(facet);
    const MStlVertexRef corners[3] = {f.v[0], f.v[1], f.v[2]};
    for (uint32_t i = 0; i < 3; ++i) {
        const MStlVertexRef v = corners[i];
        const M3dPointRef p = NewPoint(v);
        m_points[p].edge = HalfEdge(facet, i);
        AppendToContour(c, p);
        PointCreated(p);
        UseVertex(v);
    }
    MarkFacet(facet);
    m_current = m_firstContour;
    m_gate = m_contourPool[m_current].head;
    m_stop = m_gate;
}

bool MStlGrowBorder::CanGrow() {
    M3dBorderPoint& g = m_points[m_gate];
    if (g.data.gateState != 0) return false;
    if (!FindFacetAcrossGate()) {
        g.data.gateState = 2;
        return false;
    }
    if (m_mesh.Facet(m_facetAcross).visited || !AcceptFacet(m_facetAcross)) return false;
    return Classify() != 0;
}

void MStlGrowBorder::UseVertex(MStlVertexRef vertex) {
    MStlVertex& v = m_mesh.Vertex(vertex);
    if (recordVertices && v.border == 0) touchedVertices.push_back(vertex);
    ++v.border;  // 8-bit: wraps, as the format's own walks do
}

void MStlGrowBorder::ReleaseVertex(MStlVertexRef vertex) { --m_mesh.Vertex(vertex).border; }

void MStlGrowBorder::MarkFacet(MStlFacetRef facet) {
    MStlFacet& f = m_mesh.Facet(facet);
    if (recordFacets && !f.visited) touchedFacets.push_back(facet);
    f.visited = 1;
    if (markSelected) f.selected = 1;
}

bool MStlGrowBorder::AcceptFacet(MStlFacetRef facet) {
    return !selectedOnly || m_mesh.Facet(facet).IsSelected();
}

// ---- non-virtual steps ----

bool MStlGrowBorder::FindFacetInTable() {
    const M3dBorderPoint& g = m_points[m_gate];
    const MStlVertexRef a = g.data.vertex;
    const MStlVertexRef b = m_points[g.next].data.vertex;
    // The search the table stands for would have passed the shorter incident list; the work
    // counted stays the same, so the limits decide as they did.
    const uint32_t shorter = std::min(m_degree[a], m_degree[b]);
    m_searchSteps +=
        shorter < 255 ? shorter : std::min(m_mesh.Incident(a).size(), m_mesh.Incident(b).size());
    const uint32_t across = m_across[g.edge];
    m_acrossEdge = across;
    if (across == kNoRef) return false;
    const MStlFacetRef f = FacetOf(across);
    // If the facet is grown, the next looks across start from its half-edges: their entries
    // are fetched while its record is.
    __builtin_prefetch(m_across + HalfEdge(f, 0));
    m_facetAcross = f;
    m_thirdVertex = m_mesh.Facet(f).v[across % 3 == 0 ? 2 : across % 3 - 1];
    return true;
}

bool MStlGrowBorder::FindFacetAcrossGate() {
    m_facetAcross = kNoRef;
    m_thirdVertex = kNoRef;
    if (m_across && oppositeEdgeRule) return FindFacetInTable();
    const MStlVertexRef a = m_points[m_gate].data.vertex;
    const MStlVertexRef b = m_points[m_points[m_gate].next].data.vertex;
    MStlFacetRef found = kNoRef;
    MStlVertexRef third = kNoRef;
    // The facet across runs through the edge as u -> w: b -> a under the opposite-edge rule.
    const MStlVertexRef u = oppositeEdgeRule ? b : a;
    const MStlVertexRef w = oppositeEdgeRule ? a : b;
    // Such a facet is incident to both ends, so either end's list holds the same candidates
    // and only their number decides: the shorter list is searched (the centre of a fan, as
    // CAD parts have, can carry a hundred thousand facets).
    const std::span<const MStlFacetRef> atU = m_mesh.Incident(u);
    const std::span<const MStlFacetRef> atW = m_mesh.Incident(w);
    const bool fromU = atU.size() <= atW.size();
    const MStlVertexRef from = fromU ? u : w;
    m_searchSteps += std::min(atU.size(), atW.size());
    for (MStlFacetRef f : fromU ? atU : atW) {
        const MStlFacet& r = m_mesh.Facet(f);
        const int i = r.v[0] == from ? 0 : r.v[1] == from ? 1 : 2;
        const MStlVertexRef next = r.v[(i + 1) % 3];
        const MStlVertexRef prev = r.v[(i + 2) % 3];
        if (fromU ? next != w : prev != u) continue;
        const MStlVertexRef opposite = fromU ? prev : next;
        if (found != kNoRef)
            return false;  // three or more facets on this edge: it counts as a border
        found = f;
        third = opposite;
    }
    if (found == kNoRef) return false;
    m_facetAcross = found;
    m_thirdVertex = third;
    return true;
}

uint8_t MStlGrowBorder::Classify() {
    const MStlVertexRef c = m_thirdVertex;
    const M3dBorderPoint& g = m_points[m_gate];
    const M3dPointRef n = g.next;
    const M3dPointRef nn = m_points[n].next;
    m_foundPoint = kNoRef;
    m_otherContour = kNoRef;
    if (m_mesh.Vertex(c).border == 0) return m_case = OpNewVertex;
    if (g.prev == nn && m_points[nn].data.vertex == c) return m_case = OpClose;
    if (m_points[nn].data.vertex == c) return m_case = OpConnectForward;
    if (m_points[g.prev].data.vertex == c) return m_case = OpConnectBackward;
    for (M3dPointRef p = nn; p != m_gate; p = m_points[p].next) {
        ++m_searchSteps;
        if (m_points[p].data.vertex == c) {
            m_foundPoint = p;
            m_otherContour = m_current;
            return m_case = OpSplit;
        }
    }
    // No point of the gate's own contour other than the gate edge's carries c (the walk above
    // covered them), so the search for a union can pass over that contour.
    for (M3dContourRef k = m_firstContour; k != kNoRef; k = m_contourPool[k].next) {
        if (k == m_current) continue;
        const M3dBorderContour& contour = m_contourPool[k];
        M3dPointRef p = contour.head;
        for (uint32_t i = 0; i < contour.count; ++i, p = m_points[p].next) {
            if (m_points[p].data.vertex == c) {
                m_searchSteps += i + 1;
                m_foundPoint = p;
                m_otherContour = k;
                return m_case = OpUnion;
            }
        }
        m_searchSteps += contour.count;
    }
    return m_case = OpSkip;
}

bool MStlGrowBorder::GrowStep() { return GrowStepWith<true>(); }

bool MStlGrowBorder::GrowStepPlain() { return GrowStepWith<false>(); }

template <bool kHooks>
bool MStlGrowBorder::GrowStepWith() {
    const auto created = [&](M3dPointRef q) {
        if constexpr (kHooks) PointCreated(q);
    };
    const auto use = [&](MStlVertexRef v) {
        if constexpr (kHooks)
            UseVertex(v);
        else
            MStlGrowBorder::UseVertex(v);
    };
    const auto release = [&](MStlVertexRef v) {
        if constexpr (kHooks)
            ReleaseVertex(v);
        else
            MStlGrowBorder::ReleaseVertex(v);
    };
    // With the table, the facet across (b, a, c) gives the new border edges their half-edges:
    // a -> c follows b -> a in it, c -> b follows a -> c.
    const bool tracked = m_across != nullptr;
    const uint32_t toC = tracked ? NextInFacet(m_acrossEdge) : kNoRef;
    const uint32_t fromC = tracked ? NextInFacet(toC) : kNoRef;
    const M3dPointRef g = m_gate;
    const M3dPointRef n = m_points[g].next;
    const M3dPointRef p = m_points[g].prev;
    const MStlVertexRef c = m_thirdVertex;
    switch (m_case) {
        case OpNewVertex: {
            const M3dPointRef q = NewPoint(c);
            InsertAfter(m_current, g, q);
            m_points[g].edge = toC;
            m_points[q].edge = fromC;
            created(q);
            if (advanceGate) m_gate = q;
            use(c);
            break;
        }
        case OpConnectForward: {
            release(m_points[n].data.vertex);
            const M3dPointRef after = m_points[n].next;
            m_points[g].edge = toC;
            RemoveFromContour(m_current, n);
            FreePoint(n);
            m_gate = advanceGate ? after : g;
            break;
        }
        case OpConnectBackward: {
            release(m_points[g].data.vertex);
            m_points[p].edge = fromC;
            RemoveFromContour(m_current, g);
            FreePoint(g);
            m_gate = advanceGate ? n : p;
            break;
        }
        case OpSplit: {
            const M3dContourRef split = NewContour();
            AppendContour(split);
            const M3dPointRef q = NewPoint(c);
            AppendToContour(split, q);
            m_points[g].edge = toC;
            m_points[q].edge = fromC;
            created(q);
            use(c);
            // The run n .. found-1 leaves the old contour point by point; a head inside the
            // run moves on with each removal and so ends on the found point.
            for (M3dPointRef x = n; x != m_foundPoint;) {
                ++m_searchSteps;
                const M3dPointRef next = m_points[x].next;
                RemoveFromContour(m_current, x);
                AppendToContour(split, x);
                x = next;
            }
            m_current = split;
            m_gate = q;
            break;
        }
        case OpUnion: {
            use(c);
            const M3dPointRef q = NewPoint(c);
            InsertAfter(m_current, g, q);
            m_points[g].edge = toC;
            m_points[q].edge = fromC;
            created(q);
            const M3dContourRef other = m_otherContour;
            m_contourPool[other].head = m_foundPoint;
            m_searchSteps += m_contourPool[other].count;
            while (m_contourPool[other].count > 0) {
                const M3dPointRef x = m_contourPool[other].head;
                RemoveFromContour(other, x);
                InsertAfter(m_current, m_gate, x);
                m_gate = x;
            }
            UnlinkContour(other);
            FreeContour(other);
            break;
        }
        case OpClose: {
            release(c);
            release(m_points[g].data.vertex);
            release(m_points[n].data.vertex);
            const M3dContourRef closed = m_current;
            M3dContourRef next = m_contourPool[closed].next;
            if (next == kNoRef) next = m_firstContour;
            if (next == closed) {
                m_current = kNoRef;
                m_gate = kNoRef;
            } else {
                m_current = next;
                m_gate = m_contourPool[next].head;
            }
            DestroyContour(closed);
            break;
        }
        default:
            return false;
    }
    if constexpr (kHooks)
        MarkFacet(m_facetAcross);
    else
        MStlGrowBorder::MarkFacet(m_facetAcross);
    m_stop = m_gate;
    return true;
}

void MStlGrowBorder::Advance() {
    m_gate = m_points[m_gate].next;
    if (m_gate == m_contourPool[m_current].head) {
        M3dContourRef next = m_contourPool[m_current].next;
        if (next == kNoRef) next = m_firstContour;
        m_current = next;
        m_gate = m_contourPool[m_current].head;
    }
    if (m_gate == m_stop) m_gate = kNoRef;
}

// ---- whole-mesh walk ----

void MStlGrowBorder::CleanContour(M3dContourRef c) {
    M3dBorderContour& r = m_contourPool[c];
    if (r.count < 3) return;
    M3dPointRef p = r.head;
    uint32_t quiet = 0;  // points passed since the last removal
    while (r.count >= 3 && quiet < r.count + 3) {
        const M3dPointRef q = m_points[p].next;
        const M3dPointRef s = m_points[q].next;
        if (m_points[s].data.vertex == m_points[p].data.vertex) {
            // A spike p -> q -> p: q and the second p go.
            RemoveFromContour(c, q);
            FreePoint(q);
            RemoveFromContour(c, s);
            FreePoint(s);
            quiet = 0;
        } else {
            p = q;
            ++quiet;
        }
    }
}

void MStlGrowBorder::GrowAll() {
    m_mesh.ClearMarks();
    ClearContours();
    // The remaining contours of each walk are kept aside and brought back in walk order at
    // the end.
    std::vector<M3dContourRef> collected;
    const uint32_t slots = m_mesh.FacetSlots();
    bool grown = false;
    for (MStlFacetRef f = 0; f < slots; ++f) {
        if (!m_mesh.IsFacet(f) || m_mesh.Facet(f).visited || !AcceptFacet(f)) continue;
        Grow(f);
        grown = true;
        // Every live point holds one count on its vertex and every removed point gave its
        // count back, so after a walk only the vertices of its remaining contours are raised;
        // clearing just those equals clearing every vertex, without the quadratic cost on
        // meshes of many small regions.
        while (m_firstContour != kNoRef) {
            const M3dContourRef c = m_firstContour;
            const M3dBorderContour& r = m_contourPool[c];
            M3dPointRef p = r.head;
            for (uint32_t i = 0; i < r.count; ++i, p = m_points[p].next)
                m_mesh.Vertex(m_points[p].data.vertex).border = 0;
            UnlinkContour(c);
            collected.push_back(c);
        }
        m_current = m_gate = m_stop = kNoRef;
    }
    if (grown) m_mesh.ForEachVertex([](MStlVertexRef, MStlVertex& v) { v.flags &= 0xC0; });
    for (M3dContourRef c : collected) AppendContour(c);
    for (M3dContourRef c = m_firstContour; c != kNoRef;) {
        const M3dContourRef next = m_contourPool[c].next;
        CleanContour(c);
        if (m_contourPool[c].count < 3) DestroyContour(c);
        c = next;
    }
    m_mesh.ClearMarks();
}

// ---- point indices ----

uint32_t MStlGrowBorder::PointIndex(M3dPointRef point) const {
    uint32_t index = 0;
    for (M3dContourRef k = m_firstContour; k != kNoRef; k = m_contourPool[k].next) {
        const M3dBorderContour& contour = m_contourPool[k];
        M3dPointRef p = contour.head;
        for (uint32_t i = 0; i < contour.count; ++i, p = m_points[p].next) {
            if (p == point) return index + i;
        }
        index += contour.count;
    }
    return 0xFFFFFFFFu;
}

bool MStlGrowBorder::PointAt(uint32_t index, M3dPointRef* point, M3dContourRef* contour) const {
    for (M3dContourRef k = m_firstContour; k != kNoRef; k = m_contourPool[k].next) {
        const M3dBorderContour& r = m_contourPool[k];
        if (index >= r.count) {
            index -= r.count;
            continue;
        }
        M3dPointRef p = r.head;
        for (uint32_t i = 0; i < index; ++i) p = m_points[p].next;
        *point = p;
        *contour = k;
        return true;
    }
    return false;
}
