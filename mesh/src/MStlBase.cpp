#include "mesh/MStlBase.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "MStlBase_internal.h"

using mesh::detail::FreeVector;
using mesh::detail::kParallelLinksFrom;
using mesh::detail::ParallelWeldPays;

namespace {

// Incident arrays live in one shared vector, a block per vertex. A block built in bulk (links
// switched on for the whole mesh) holds exactly its count; a block grown one facet at a time
// has the capacity GrownCapacity gives for its count. When a full block must grow, a new one
// is taken at the end and the old one is counted as wasted until the next compaction.
// Capacities are never over-estimated, so appends stay in bounds.
constexpr uint8_t kLinksGrown = 0;
constexpr uint8_t kLinksExact = 1;
constexpr uint32_t kLinkStep = 12;
constexpr uint32_t kLinkSteppedMost = 4 * kLinkStep;

// Short blocks grow in steps of 12 (the growth step); past four steps a block doubles. Each
// growth copies the block, so a vertex that gathers a great many facets one at a time (the
// centre of a fan read from an ASCII file) made reading quadratic. The capacity still follows
// from the count alone: past four steps it is the next power of two at or above the count.
uint32_t GrownCapacity(uint32_t n) {
    if (n <= kLinkSteppedMost) return (n + kLinkStep - 1) / kLinkStep * kLinkStep;
    return std::bit_ceil(n);
}

uint32_t LinkCapacity(uint8_t state, uint32_t count) {
    return state == kLinksExact ? count : GrownCapacity(count);
}

}  // namespace

MStlBase::MStlBase() = default;

MStlBase::~MStlBase() = default;

std::unique_ptr<MStlBase> MStlBase::CreateNew() const { return std::make_unique<MStlBase>(); }

std::unique_ptr<MStlBase> MStlBase::ExtractSelected(bool cut) {
    std::unique_ptr<MStlBase> out = CreateNew();
    const uint32_t slots = FacetSlots();
    for (MStlFacetRef f = 0; f < slots; ++f) {
        if (!IsFacet(f) || !m_facets[f].IsSelected()) continue;
        const MStlFacet record = m_facets[f];
        MStlVertexRef v[3];
        for (int i = 0; i < 3; ++i) {
            const MStlVertex& src = m_vertices[record.v[i]];
            v[i] = out->AddVertex(src.x, src.y, src.z, false);
        }
        const MStlFacetRef copy = out->AddFacet(v[0], v[1], v[2], 0);
        if (copy != kNoRef) {
            MStlFacet& dst = out->m_facets[copy];
            std::memcpy(dst.normal, record.normal, sizeof dst.normal);
            dst.flag = record.flag;
            dst.visited = record.visited;
            dst.selected = record.selected;
        }
        if (cut) DeleteFacet(f);
    }
    out->Refresh(0xFFFFFFFFu);
    return out;
}

void MStlBase::Clear(bool releasePool) {
    FreeVector(m_vertices);
    FreeVector(m_links);
    FreeVector(m_spans);
    m_linksWasted = 0;
    m_index.Release();
    m_forced.clear();
    m_linksBuilt = true;
    m_facets.clear();
    if (releasePool) m_facets.shrink_to_fit();
    m_vertexCount = 0;
    m_facetCount = 0;
    m_box.SetEmpty();
    m_dirty = 0;
}

void MStlBase::MoveTo(MStlBase& other) {
    other.Clear(false);
    other.m_vertices = std::move(m_vertices);
    other.m_facets = std::move(m_facets);
    other.m_links = std::move(m_links);
    other.m_spans = std::move(m_spans);
    other.m_linksWasted = m_linksWasted;
    other.m_index = std::move(m_index);
    m_index.Release();
    other.m_forced = std::move(m_forced);
    other.m_vertexCount = m_vertexCount;
    other.m_facetCount = m_facetCount;
    other.m_linksOn = m_linksOn;
    other.m_linksBuilt = m_linksBuilt;
    Clear(false);
    other.Refresh(0xFFFFFFFFu);
}

uint32_t MStlBase::RefreshDirty() { return Refresh(m_dirty); }

uint32_t MStlBase::Refresh(uint32_t flags) {
    if (flags & 1u) {
        m_box.SetEmpty();
        for (const MStlVertex& v : m_vertices) m_box.Widen(v.x, v.y, v.z);
        if (m_box.minX == INT32_MAX) m_box.minX = 0;
        if (m_box.minY == INT32_MAX) m_box.minY = 0;
        if (m_box.minZ == INT32_MAX) m_box.minZ = 0;
        if (m_box.maxX == INT32_MIN) m_box.maxX = StlUnitLength;
        if (m_box.maxY == INT32_MIN) m_box.maxY = StlUnitLength;
        if (m_box.maxZ == INT32_MIN) m_box.maxZ = StlUnitLength;
    }
    m_dirty &= ~1u;
    return m_dirty;
}

void MStlBase::Invalidate(uint32_t flags) { m_dirty |= flags; }

void MStlBase::Changed(int) {}

void MStlBase::ClearSelection() {
    for (MStlFacet& f : m_facets) f.selected = 0;
}

void MStlBase::Reweld(bool dropDegenerate) {
    // Re-insert every vertex into a fresh index; a vertex whose key is already present merges
    // into the earlier one.
    // Links go first: the vertices are made anew, and their links are placed again after.
    const bool links = m_linksOn;
    SetVertexLinks(false);
    LargePageVector<MStlVertex> old = std::move(m_vertices);
    std::vector<MStlVertexRef> remap(old.size());
    FreeVector(m_vertices);
    m_vertices.reserve(old.size());
    m_forced.clear();
    m_vertexCount = 0;
    RebuildIndex(old.size());
    for (size_t i = 0; i < old.size(); ++i) {
        const MStlVertex& v = old[i];
        MStlVertexRef found = FindVertex(v.x, v.y, v.z, v.serial);
        if (found == kNoRef) {
            found = NewVertex(v.x, v.y, v.z, v.serial);
            m_vertices[found].border = v.border;
            m_vertices[found].flags = v.flags;
        }
        remap[i] = found;
    }
    FreeVector(old);
    for (MStlFacet& f : m_facets) {
        if (f.v[0] == kNoRef) continue;
        for (MStlVertexRef& r : f.v) r = remap[r];
    }
    if (dropDegenerate) {
        for (MStlFacet& f : m_facets) {
            if (f.v[0] == kNoRef) continue;
            if (f.v[0] == f.v[1] || f.v[1] == f.v[2] || f.v[0] == f.v[2]) {
                if (m_removalMode == 3 && m_removedFacets) m_removedFacets->push_back(f);
                f.v[0] = kNoRef;
                --m_facetCount;
            }
        }
    }
    Compact();
    SetVertexLinks(links);
    Refresh(18);
}

int MStlBase::Rotate(float angleX, float angleY, float angleZ, const MStlPoint& centre) {
    if (angleX == 0.0f && angleY == 0.0f && angleZ == 0.0f) return 0;
    constexpr double kRad = std::numbers::pi / 180.0;
    const float sx = static_cast<float>(std::sin(angleX * kRad));
    const float cx = static_cast<float>(std::cos(angleX * kRad));
    const float sy = static_cast<float>(std::sin(angleY * kRad));
    const float cy = static_cast<float>(std::cos(angleY * kRad));
    const float sz = static_cast<float>(std::sin(angleZ * kRad));
    const float cz = static_cast<float>(std::cos(angleZ * kRad));
    auto rotate = [&](float& x, float& y, float& z) {
        float t = x * cz - y * sz;  // about Z
        y = x * sz + y * cz;
        x = t;
        t = x * cy + z * sy;  // about Y
        z = z * cy - x * sy;
        x = t;
        t = y * cx - z * sx;  // about X
        z = y * sx + z * cx;
        y = t;
    };
    auto toGrid = [](double v) -> int32_t {
        if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
        return static_cast<int32_t>(v);
    };
    m_box.SetEmpty();
    for (MStlVertex& v : m_vertices) {
        float x = static_cast<float>(v.x - static_cast<double>(centre.x));
        float y = static_cast<float>(v.y - static_cast<double>(centre.y));
        float z = static_cast<float>(v.z - static_cast<double>(centre.z));
        rotate(x, y, z);
        v.x = toGrid(static_cast<double>(x) + centre.x);
        v.y = toGrid(static_cast<double>(y) + centre.y);
        v.z = toGrid(static_cast<double>(z) + centre.z);
        m_box.Widen(v.x, v.y, v.z);
    }
    for (MStlFacet& f : m_facets)
        if (f.v[0] != kNoRef) rotate(f.normal[0], f.normal[1], f.normal[2]);
    // Coordinates moved, so the weld index no longer matches them; Reweld builds it anew.
    m_index.Release();
    Reweld(true);
    return 1;
}

MStlVertexRef MStlBase::AddVertexAt(const int32_t point[3], bool forceNew) {
    return AddVertex(point[0], point[1], point[2], forceNew);
}

MStlVertexRef MStlBase::AddVertexAt2(const int32_t point[3], bool forceNew) {
    return AddVertex(point[0], point[1], point[2], forceNew);
}

MStlVertexRef MStlBase::AddVertex(int32_t x, int32_t y, int32_t z, bool forceNew) {
    if (!forceNew) return WeldVertex(x, y, z, mesh::detail::MStlWeldIndex::Hash(x, y, z));
    if (FindVertex(x, y, z, 0) == kNoRef) return NewVertex(x, y, z, 0);
    // A forced vertex on an occupied key takes the next free serial. All 256 serials taken
    // cannot be told apart any further; the last one is returned.
    for (unsigned serial = 1; serial < 256; ++serial) {
        if (FindVertex(x, y, z, static_cast<uint8_t>(serial)) == kNoRef)
            return NewVertex(x, y, z, static_cast<uint8_t>(serial));
    }
    return FindVertex(x, y, z, 255);
}

MStlVertexRef MStlBase::InsertVertexRecord(const MStlVertex& vertex) {
    unsigned serial = vertex.serial;
    while (serial < 255 &&
           FindVertex(vertex.x, vertex.y, vertex.z, static_cast<uint8_t>(serial)) != kNoRef)
        ++serial;
    MStlVertexRef found = FindVertex(vertex.x, vertex.y, vertex.z, static_cast<uint8_t>(serial));
    if (found != kNoRef) return found;
    const MStlVertexRef r = NewVertex(vertex.x, vertex.y, vertex.z, static_cast<uint8_t>(serial));
    m_vertices[r].border = vertex.border;
    m_vertices[r].flags = vertex.flags;
    return r;
}

MStlFacetRef MStlBase::AddFacetLike(MStlFacetRef facet) {
    const MStlFacet& f = m_facets[facet];
    return AddFacet(f.v[0], f.v[1], f.v[2], 0);
}

MStlFacetRef MStlBase::AddFacetAt(const int32_t p0[3], const int32_t p1[3], const int32_t p2[3],
                                  uint32_t group) {
    const MStlVertexRef a = AddVertexAt(p0, false);
    const MStlVertexRef b = AddVertexAt(p1, false);
    const MStlVertexRef c = AddVertexAt(p2, false);
    return AddFacet(a, b, c, group);
}

MStlFacetRef MStlBase::AddFacetXYZ(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1,
                                   int32_t z1, int32_t x2, int32_t y2, int32_t z2, uint32_t group) {
    const MStlVertexRef a = AddVertex(x0, y0, z0, false);
    const MStlVertexRef b = AddVertex(x1, y1, z1, false);
    const MStlVertexRef c = AddVertex(x2, y2, z2, false);
    return AddFacet(a, b, c, group);
}

MStlFacetRef MStlBase::AddFacetFromArray(const MStlVertexRef vertices[3], uint32_t group) {
    return AddFacet(vertices[0], vertices[1], vertices[2], group);
}

MStlFacetRef MStlBase::AddFacet(MStlVertexRef a, MStlVertexRef b, MStlVertexRef c, uint32_t group) {
    if (a == b || b == c || a == c) return kNoRef;
    // No change listener is ever installed, so a grouped facet has nobody to take it.
    if (group != 0) return kNoRef;
    MStlFacet record{};
    record.v[0] = a;
    record.v[1] = b;
    record.v[2] = c;
    const MStlFacetRef f = AppendFacetRecord(record);
    ComputeNormal(f);
    return f;
}

MStlFacetRef MStlBase::AttachFacet(const MStlFacet& facet, uint32_t group) {
    if (group != 0) return kNoRef;
    return AppendFacetRecord(facet);
}

MStlFacetRef MStlBase::AppendFacetRecord(const MStlFacet& record) {
    const MStlFacetRef f = static_cast<MStlFacetRef>(m_facets.size());
    m_facets.push_back(record);
    m_facets.back().flags &= 0xF0;
    ++m_facetCount;
    if (LinksLive()) LinkFacet(f);
    return f;
}

MStlFacet MStlBase::DetachFacet(MStlFacetRef facet) {
    MStlFacet record = m_facets[facet];
    if (record.v[0] == kNoRef) return record;
    if (LinksLive()) UnlinkFacet(facet);
    m_facets[facet].v[0] = kNoRef;
    --m_facetCount;
    return record;
}

void MStlBase::RemoveFacet(MStlFacetRef facet, int mode, MStlFacet* detached) {
    if (!IsFacet(facet)) return;
    const MStlFacet record = DetachFacet(facet);
    if (mode == 2 && detached)
        *detached = record;
    else if (mode == 3 && m_removedFacets)
        m_removedFacets->push_back(record);
}

void MStlBase::DeleteFacet(MStlFacetRef facet) { RemoveFacet(facet, m_removalMode); }

void MStlBase::MergeVertex(MStlVertexRef from, MStlVertexRef to) {
    if (from == to) return;
    std::vector<MStlFacetRef> facets;
    if (m_linksOn) {
        const auto inc = Incident(from);
        facets.assign(inc.begin(), inc.end());
    } else {
        ForEachFacet([&](MStlFacetRef f, const MStlFacet& r) {
            if (r.v[0] == from || r.v[1] == from || r.v[2] == from) facets.push_back(f);
        });
    }
    for (MStlFacetRef f : facets) {
        MStlVertexRef v[3] = {m_facets[f].v[0], m_facets[f].v[1], m_facets[f].v[2]};
        for (MStlVertexRef& r : v)
            if (r == from) r = to;
        DeleteFacet(f);
        AddFacet(v[0], v[1], v[2], 0);
    }
}

MStlVertexRef MStlBase::SplitEdgeAt(int32_t x, int32_t y, int32_t z, MStlVertexRef a,
                                    MStlVertexRef b) {
    const MStlVertexRef v = AddVertex(x, y, z, false);
    SplitEdge(v, a, b);
    return v;
}

MStlVertexRef MStlBase::SplitEdgeAtPoint(const int32_t point[3], MStlVertexRef a, MStlVertexRef b) {
    return SplitEdgeAt(point[0], point[1], point[2], a, b);
}

void MStlBase::SplitEdge(MStlVertexRef v, MStlVertexRef a, MStlVertexRef b) {
    if (!m_linksOn || v == a || v == b) return;
    const auto inc = Incident(a);
    const std::vector<MStlFacetRef> facets(inc.begin(), inc.end());
    for (MStlFacetRef f : facets) {
        const MStlFacet old = m_facets[f];
        // Rotate the corners so that the split edge runs from corner 0 to corner 1 in the
        // facet's own direction; the two halves keep that orientation.
        int i = 0;
        while (i < 3 && !((old.v[i] == a && old.v[(i + 1) % 3] == b) ||
                          (old.v[i] == b && old.v[(i + 1) % 3] == a)))
            ++i;
        if (i == 3) continue;
        const MStlVertexRef p = old.v[i], q = old.v[(i + 1) % 3], r = old.v[(i + 2) % 3];
        DeleteFacet(f);
        for (MStlFacetRef half : {AddFacet(p, v, r, 0), AddFacet(v, q, r, 0)}) {
            if (half == kNoRef) continue;
            m_facets[half].flag = old.flag;
            m_facets[half].visited = old.visited;
            m_facets[half].selected = old.selected;
        }
    }
}

void MStlBase::Append(const MStlBase& other, uint32_t group) {
    ReservePool(other.FacetCount());
    other.ForEachFacet([&](MStlFacetRef, const MStlFacet& src) {
        MStlVertexRef v[3];
        for (int i = 0; i < 3; ++i) {
            const MStlVertex& p = other.m_vertices[src.v[i]];
            v[i] = AddVertex(p.x, p.y, p.z, false);
        }
        const MStlFacetRef f = AddFacet(v[0], v[1], v[2], group);
        if (f != kNoRef) {
            MStlFacet& dst = m_facets[f];
            std::memcpy(dst.normal, src.normal, sizeof dst.normal);
            dst.flag = src.flag;
            dst.visited = src.visited;
            dst.selected = src.selected;
        }
    });
}

void MStlBase::AppendNewGroup(const MStlBase& other) { Append(other, NewGroup()); }

uint32_t MStlBase::NewGroup() { return 0; }

MStlFacetRef MStlBase::FindFacet(MStlVertexRef v, MStlVertexRef a, MStlVertexRef b) const {
    for (MStlFacetRef f : Incident(v)) {
        const MStlFacet& r = m_facets[f];
        int i = 0;
        while (i < 3 && r.v[i] != v) ++i;
        if (i == 3) continue;
        const MStlVertexRef p = r.v[(i + 1) % 3], q = r.v[(i + 2) % 3];
        if ((p == a && q == b) || (p == b && q == a)) return f;
    }
    return kNoRef;
}

double MStlBase::Volume() const {
    double sum = 0.0;
    ForEachFacet([&](MStlFacetRef, const MStlFacet& f) {
        if (f.normal[2] == 0.0f || std::isnan(f.normal[2])) return;
        const MStlVertex& a = m_vertices[f.v[0]];
        const MStlVertex& b = m_vertices[f.v[1]];
        const MStlVertex& c = m_vertices[f.v[2]];
        const double area = std::fabs((double(b.x) - a.x) * (double(c.y) - a.y) -
                                      (double(c.x) - a.x) * (double(b.y) - a.y)) /
                            2.0;
        const double z = (double(a.z) + b.z + c.z) / 3.0;
        sum += f.normal[2] > 0.0f ? area * z : -area * z;
    });
    return sum / (double(StlGridScale) * StlGridScale * StlGridScale);
}

double MStlBase::SurfaceArea() const {
    double sum = 0.0;
    ForEachFacet([&](MStlFacetRef, const MStlFacet& f) {
        const MStlVertex& a = m_vertices[f.v[0]];
        const MStlVertex& b = m_vertices[f.v[1]];
        const MStlVertex& c = m_vertices[f.v[2]];
        const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
        const double wx = double(c.x) - a.x, wy = double(c.y) - a.y, wz = double(c.z) - a.z;
        const double nx = uy * wz - uz * wy, ny = uz * wx - ux * wz, nz = ux * wy - uy * wx;
        sum += std::sqrt(nx * nx + ny * ny + nz * nz) / 2.0;
    });
    return sum / (double(StlGridScale) * StlGridScale);
}

void MStlBase::SetVertexLinks(bool on) {
    if (on == m_linksOn) return;
    m_linksOn = on;
    if (on) {
        // Links are placed when first asked for (Incident and what uses it): a mesh that is
        // read only to be measured or drawn never pays for them.
        m_linksBuilt = m_facetCount == 0;
        if (m_linksBuilt) m_spans.assign(m_vertices.size(), LinkSpan{0, 0});
        return;
    }
    FreeVector(m_links);
    FreeVector(m_spans);
    m_linksWasted = 0;
    for (MStlVertex& v : m_vertices) v.linkState = kLinksExact;
    m_linksBuilt = true;
}

void MStlBase::BuildLinks() const { const_cast<MStlBase*>(this)->PlaceLinks(); }

void MStlBase::PlaceLinks() {
    m_linksBuilt = true;
    FreeVector(m_links);
    m_linksWasted = 0;
    // The coder's first step on a big mesh: placed on several threads it costs a tenth.
    if (m_facets.size() >= kParallelLinksFrom && ParallelWeldPays(m_threads)) {
        PlaceLinksInParallel();
        return;
    }
    // Count, then place: every facet goes to its corners in facet order, exactly as appending
    // one facet at a time would order them, without growing any block. The counts and the
    // placing cursors live in a compact array of their own, which stays in cache where the
    // vertex records would not.
    std::vector<uint32_t> cursor(m_vertices.size(), 0);
    for (const MStlFacet& f : m_facets) {
        if (f.v[0] == kNoRef) continue;
        ++cursor[f.v[0]];
        ++cursor[f.v[1]];
        ++cursor[f.v[2]];
    }
    m_spans.resize(m_vertices.size());
    m_links.resize(SpansFromCounts(cursor.data(), 0, m_vertices.size(), 0));
    for (size_t i = 0; i < m_facets.size(); ++i) {
        const MStlFacet& f = m_facets[i];
        if (f.v[0] == kNoRef) continue;
        m_links[cursor[f.v[0]]++] = static_cast<MStlFacetRef>(i);
        m_links[cursor[f.v[1]]++] = static_cast<MStlFacetRef>(i);
        m_links[cursor[f.v[2]]++] = static_cast<MStlFacetRef>(i);
    }
}

uint32_t MStlBase::SpansFromCounts(uint32_t* cursor, size_t first, size_t end, uint32_t offset) {
    for (size_t i = first; i < end; ++i) {
        MStlVertex& v = m_vertices[i];
        m_spans[i] = {offset, cursor[i]};
        v.linkState = kLinksExact;
        if (cursor[i] > 0) v.flags &= 0x3F;
        offset += cursor[i];
        cursor[i] = m_spans[i].offset;
    }
    return offset;
}

void MStlBase::TrimVertexArrays() {
    if (LinksLive() && (m_linksWasted > 0 || m_links.capacity() > m_links.size())) CompactLinks();
}

void MStlBase::ReservePool(uint32_t n) {
    if (n == 0) {
        m_facets.shrink_to_fit();
        return;
    }
    if (m_facets.capacity() - m_facets.size() < n) m_facets.reserve(m_facets.size() + n);
}

MStlVertexRef MStlBase::AppendVertexUnwelded(int32_t x, int32_t y, int32_t z) {
    if (!m_index.Empty()) m_index.Release();
    return PushVertex(x, y, z, 0);
}

void MStlBase::WeldVerticesFrom(MStlVertexRef first) {
    const size_t count = m_vertices.size();
    if (first >= count) return;
    // A table of its own, of vertex references and control bytes only (five bytes a slot
    // instead of the weld index's seventeen): a decoder's vertices are nearly all new, so a
    // probe mostly ends at an empty control byte, and the few keys compared are read from the
    // vertex records. The weld index itself is left empty, as AppendVertexUnwelded left it.
    size_t capacity = 64;
    while (capacity < count * 2 + 2) capacity *= 2;
    const size_t mask = capacity - 1;
    std::unique_ptr<uint32_t[]> refs(new uint32_t[capacity]);
    std::unique_ptr<uint8_t[]> control(new uint8_t[capacity]());
    const auto tag = [](uint64_t hash) { return uint8_t(0x80 | (hash >> 57)); };
    // The slot of the serial-0 vertex at v's position, or of where it would go (control 0).
    const auto find = [&](const MStlVertex& v, uint64_t hash) {
        const uint8_t t = tag(hash);
        for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            if (control[slot] == 0) return slot;
            if (control[slot] == t) {
                const MStlVertex& w = m_vertices[refs[slot]];
                if (w.x == v.x && w.y == v.y && w.z == v.z) return slot;
            }
        }
    };
    const auto insert = [&](size_t slot, uint64_t hash, MStlVertexRef r) {
        control[slot] = tag(hash);
        refs[slot] = r;
    };
    for (size_t i = 0; i < first; ++i) {
        const MStlVertex& v = m_vertices[i];
        if (v.serial != 0) continue;
        const uint64_t hash = mesh::detail::MStlWeldIndex::Hash(v.x, v.y, v.z);
        if (const size_t slot = find(v, hash); control[slot] == 0)
            insert(slot, hash, static_cast<MStlVertexRef>(i));
    }
    // Slots are prefetched a few vertices ahead, as in the binary reader.
    constexpr size_t kAhead = 16;
    std::vector<MStlVertexRef> remap(count - first);
    MStlVertexRef next = first;
    bool merged = false;
    for (size_t i = first; i < count; ++i) {
        if (i + kAhead < count) {
            const MStlVertex& a = m_vertices[i + kAhead];
            __builtin_prefetch(&control[mesh::detail::MStlWeldIndex::Hash(a.x, a.y, a.z) & mask]);
        }
        const MStlVertex v = m_vertices[i];
        const uint64_t hash = mesh::detail::MStlWeldIndex::Hash(v.x, v.y, v.z);
        const size_t slot = find(v, hash);
        if (control[slot] != 0) {
            remap[i - first] = refs[slot];
            merged = true;
            continue;
        }
        m_vertices[next] = v;
        insert(slot, hash, next);
        remap[i - first] = next++;
    }
    m_index.Release();
    m_vertices.resize(next);
    m_vertexCount = next;
    if (!merged) return;
    for (MStlFacet& f : m_facets) {
        if (f.v[0] == kNoRef) continue;
        for (MStlVertexRef& r : f.v)
            if (r >= first) r = remap[r - first];
    }
}

void MStlBase::ReserveVertices(uint32_t n) {
    const size_t want = m_vertices.size() + n;
    if (m_vertices.capacity() < want) m_vertices.reserve(want);
    if (m_index.Empty() || m_index.Capacity() < want * 2 + 2) RebuildIndex(want);
}

void MStlBase::Compact() {
    if (m_facetCount == m_facets.size()) return;
    std::vector<MStlFacetRef> remap(m_facets.size(), kNoRef);
    size_t out = 0;
    for (size_t i = 0; i < m_facets.size(); ++i) {
        if (m_facets[i].v[0] == kNoRef) continue;
        remap[i] = static_cast<MStlFacetRef>(out);
        m_facets[out++] = m_facets[i];
    }
    m_facets.resize(out);
    if (LinksLive()) {
        for (const LinkSpan& span : m_spans)
            for (uint32_t k = 0; k < span.count; ++k)
                m_links[span.offset + k] = remap[m_links[span.offset + k]];
    }
}

bool MStlBase::ComputeNormal(MStlFacetRef facet) {
    MStlFacet& f = m_facets[facet];
    const MStlVertex& a = m_vertices[f.v[0]];
    const MStlVertex& b = m_vertices[f.v[1]];
    const MStlVertex& c = m_vertices[f.v[2]];
    const int32_t pa[3] = {a.x, a.y, a.z}, pb[3] = {b.x, b.y, b.z}, pc[3] = {c.x, c.y, c.z};
    return NormalFromCorners(pa, pb, pc, f.normal);
}

bool MStlBase::NormalFromCorners(const int32_t a[3], const int32_t b[3], const int32_t c[3],
                                 float out[3]) {
    // n = (b - a) x (c - b), differences in 64-bit integers (grid values span the whole 32-bit
    // range), products in double precision.
    const double ux = double(int64_t(b[0]) - a[0]), uy = double(int64_t(b[1]) - a[1]),
                 uz = double(int64_t(b[2]) - a[2]);
    const double wx = double(int64_t(c[0]) - b[0]), wy = double(int64_t(c[1]) - b[1]),
                 wz = double(int64_t(c[2]) - b[2]);
    const double nx = uy * wz - uz * wy, ny = uz * wx - ux * wz, nz = ux * wy - uy * wx;
    const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (len > 0.0) {
        out[0] = static_cast<float>(nx / len);
        out[1] = static_cast<float>(ny / len);
        out[2] = static_cast<float>(nz / len);
        return true;
    }
    out[0] = static_cast<float>(nx);
    out[1] = static_cast<float>(ny);
    out[2] = static_cast<float>(nz);
    return false;
}

bool MStlBase::IsDegenerate(MStlFacetRef facet) const {
    const MStlFacet& f = m_facets[facet];
    const MStlPoint a = m_vertices[f.v[0]].Point();
    const MStlPoint b = m_vertices[f.v[1]].Point();
    const MStlPoint c = m_vertices[f.v[2]].Point();
    return a == b || a == c || b == c;
}

MStlFacetRef MStlBase::FindDuplicate(MStlFacetRef facet) const {
    if (!m_linksOn) return kNoRef;
    // A repeat holds all three corners, so every corner's list has the same candidates and the
    // shortest is searched: the centre of a fan can carry a hundred thousand facets. A facet is
    // linked to its three corners at once and every list keeps link order, so the last match
    // is the same in each list, the one the first corner's list gives.
    const MStlFacet& f = m_facets[facet];
    int first = 0;
    size_t shortest = Incident(f.v[0]).size();
    for (int k = 1; k < 3; ++k) {
        if (const size_t n = Incident(f.v[k]).size(); n < shortest) {
            shortest = n;
            first = k;
        }
    }
    const MStlVertexRef a = f.v[first], b = f.v[(first + 1) % 3], c = f.v[(first + 2) % 3];
    MStlFacetRef found = kNoRef;
    for (MStlFacetRef g : Incident(a)) {
        if (g == facet) continue;
        const MStlFacet& r = m_facets[g];
        const int i = r.v[0] == a ? 0 : r.v[1] == a ? 1 : 2;
        if (r.v[(i + 1) % 3] == b && r.v[(i + 2) % 3] == c) found = g;
    }
    return found;
}

void MStlBase::ClearMarks() {
    for (MStlVertex& v : m_vertices) v.border = 0;
    for (MStlFacet& f : m_facets) f.visited = 0;
}

void MStlBase::LinkFacet(MStlFacetRef f) {
    for (MStlVertexRef r : m_facets[f].v) {
        AppendLink(r, f);
        m_vertices[r].flags &= 0x3F;
    }
}

void MStlBase::UnlinkFacet(MStlFacetRef f) {
    for (MStlVertexRef r : m_facets[f].v) RemoveLink(r, f);
}

void MStlBase::AppendLink(MStlVertexRef v, MStlFacetRef f) {
    MStlVertex& r = m_vertices[v];
    LinkSpan* span = &m_spans[v];
    const uint32_t capacity = LinkCapacity(r.linkState, span->count);
    if (span->count == capacity) {
        if (m_linksWasted > 4096 && m_linksWasted > m_links.size() / 2) {
            CompactLinks();
            span = &m_spans[v];
        }
        const uint32_t newCapacity = GrownCapacity(span->count + 1);
        const size_t offset = m_links.size();
        m_links.resize(offset + newCapacity);
        std::copy_n(m_links.begin() + span->offset, span->count, m_links.begin() + offset);
        m_linksWasted += capacity;
        span->offset = static_cast<uint32_t>(offset);
        r.linkState = kLinksGrown;
    }
    m_links[span->offset + span->count++] = f;
}

void MStlBase::RemoveLink(MStlVertexRef v, MStlFacetRef f) {
    LinkSpan& span = m_spans[v];
    MStlFacetRef* first = m_links.data() + span.offset;
    MStlFacetRef* last = first + span.count;
    MStlFacetRef* it = std::find(first, last, f);
    if (it == last) return;
    std::copy(it + 1, last, it);
    --span.count;
}

void MStlBase::CompactLinks() {
    size_t total = 0;
    for (const LinkSpan& span : m_spans) total += span.count;
    LargePageVector<MStlFacetRef> packed(total);
    uint32_t offset = 0;
    for (size_t i = 0; i < m_vertices.size(); ++i) {
        LinkSpan& span = m_spans[i];
        std::copy_n(m_links.begin() + span.offset, span.count, packed.begin() + offset);
        span.offset = offset;
        m_vertices[i].linkState = kLinksExact;
        offset += span.count;
    }
    m_links = std::move(packed);
    m_linksWasted = 0;
}

uint64_t MStlBase::ForcedKey(int32_t x, int32_t y, int32_t z, uint8_t serial) {
    return mesh::detail::MStlWeldIndex::Hash(x, y, z) ^ (uint64_t(serial) * 0x9E3779B97F4A7C15ull);
}

MStlVertexRef MStlBase::FindVertex(int32_t x, int32_t y, int32_t z, uint8_t serial) const {
    if (serial != 0) {
        // Keyed by the hash alone; a hit is confirmed against the vertex itself.
        const auto it = m_forced.find(ForcedKey(x, y, z, serial));
        if (it == m_forced.end()) return kNoRef;
        const MStlVertex& v = m_vertices[it->second];
        return v.x == x && v.y == y && v.z == z && v.serial == serial ? it->second : kNoRef;
    }
    if (m_index.Empty()) {
        if (m_vertices.empty()) return kNoRef;
        const_cast<MStlBase*>(this)->RebuildIndex(m_vertices.size());
    }
    size_t where = 0;
    return m_index.Find(x, y, z, mesh::detail::MStlWeldIndex::Hash(x, y, z), &where);
}

MStlVertexRef MStlBase::WeldVertex(int32_t x, int32_t y, int32_t z, uint64_t hash) {
    if (m_index.Empty() || m_index.Full())
        RebuildIndex(std::max<size_t>(m_vertices.size() + 1, m_vertices.size() * 2));
    size_t where = 0;
    const MStlVertexRef found = m_index.Find(x, y, z, hash, &where);
    if (found != kNoRef) return found;
    const MStlVertexRef r = PushVertex(x, y, z, 0);
    m_index.InsertAt(where, x, y, z, hash, r);
    return r;
}

MStlVertex MStlBase::VertexRecord(int32_t x, int32_t y, int32_t z, uint8_t serial) const {
    MStlVertex v{};
    v.x = x;
    v.y = y;
    v.z = z;
    v.serial = serial;
    v.linkState = kLinksExact;
    return v;
}

MStlVertexRef MStlBase::PushVertex(int32_t x, int32_t y, int32_t z, uint8_t serial) {
    const MStlVertexRef r = static_cast<MStlVertexRef>(m_vertices.size());
    m_vertices.push_back(VertexRecord(x, y, z, serial));
    if (LinksLive()) m_spans.push_back({static_cast<uint32_t>(m_links.size()), 0});
    ++m_vertexCount;
    m_box.Widen(x, y, z);
    return r;
}

MStlVertexRef MStlBase::NewVertex(int32_t x, int32_t y, int32_t z, uint8_t serial) {
    const MStlVertexRef r = PushVertex(x, y, z, serial);
    if (serial != 0) {
        // A hash collision between two forced keys would hide the older vertex; the key is
        // then stirred until a free entry is found (lookups confirm against the vertex).
        uint64_t key = ForcedKey(x, y, z, serial);
        while (!m_forced.emplace(key, r).second) key = key * 0x9E3779B97F4A7C15ull + 1;
        return r;
    }
    if (m_index.Empty() || m_index.Full())
        RebuildIndex(std::max<size_t>(m_vertices.size(), m_vertices.size() * 2));
    else
        m_index.Insert(x, y, z, r);
    return r;
}

void MStlBase::RebuildIndex(size_t expected) {
    m_index.Reset(std::max(expected, m_vertices.size()));
    for (size_t i = 0; i < m_vertices.size(); ++i) {
        const MStlVertex& v = m_vertices[i];
        if (v.serial == 0) m_index.Insert(v.x, v.y, v.z, static_cast<uint32_t>(i));
    }
}
