// Plane sections of a welded mesh. The walk starts at the first facet the plane crosses and
// follows the crossed edges from facet to facet through the vertex-facet links, so that each
// cut of a consistently oriented closed surface comes out as one closed ring and a cut of an
// open surface as one polyline from border to border.

#include "docmodel/IVSection.h"

#include <memory>
#include <mutex>

#include "DocumentPayload.h"
#include "docmodel/MDynClass.h"
#include "foundation/MChunkHeader.h"
#include "foundation/MFile.h"
#include "mesh/MStlBase.h"

namespace {

// Side marks kept in the vertex's border byte while a section is computed.
constexpr uint8_t kBelow = 3;
constexpr uint8_t kAbove = 2;

// point, normal: 6 × f32
constexpr uint32_t kPayload = 24;

// Free point records shared by every section. An empty pool is refilled with 100 records at
// once; records never leave it. It is never destroyed, so polylines that outlive static
// destruction can still give their points back. Sections of documents on different threads
// take and give back at the same time.
class PointPool {
public:
    static PointPool& Get() {
        static PointPool* pool = new PointPool;
        return *pool;
    }
    IVSectionPoint* Take() {
        const std::lock_guard lock(m_mutex);
        if (!m_free) Refill();
        IVSectionPoint* p = m_free;
        m_free = p->next;
        --m_count;
        return p;
    }
    void Give(IVSectionPoint* p) {
        const std::lock_guard lock(m_mutex);
        Push(p);
    }

private:
    static constexpr size_t kRefill = 100;
    void Push(IVSectionPoint* p) {
        p->next = m_free;
        p->prev = nullptr;
        m_free = p;
        ++m_count;
    }

    void Refill() {
        m_blocks.push_back(std::make_unique<IVSectionPoint[]>(kRefill));
        IVSectionPoint* block = m_blocks.back().get();
        for (size_t i = 0; i < kRefill; ++i) Push(&block[i]);
    }
    std::mutex m_mutex;
    std::vector<std::unique_ptr<IVSectionPoint[]>> m_blocks;
    IVSectionPoint* m_free = nullptr;
    size_t m_count = 0;
};

}  // namespace

std::vector<std::array<float, 3>> IVSectionPolyline::Points() const {
    std::vector<std::array<float, 3>> out;
    out.reserve(m_count);
    const IVSectionPoint* p = m_first;
    for (uint32_t i = 0; i < m_count; ++i, p = p->next) out.push_back({p->x, p->y, p->z});
    return out;
}

void IVSectionPolyline::Append(float x, float y, float z) {
    IVSectionPoint* p = PointPool::Get().Take();
    p->x = x;
    p->y = y;
    p->z = z;
    if (!m_first) {
        p->next = p->prev = p;
        m_first = p;
    } else {
        IVSectionPoint* last = m_first->prev;
        p->prev = last;
        p->next = m_first;
        last->next = p;
        m_first->prev = p;
    }
    ++m_count;
}

void IVSectionPolyline::Prepend(float x, float y, float z) {
    Append(x, y, z);
    m_first = m_first->prev;
}

void IVSectionPolyline::RemoveLast() {
    if (!m_first) return;
    IVSectionPoint* last = m_first->prev;
    if (last == m_first) {
        m_first = nullptr;
    } else {
        last->prev->next = m_first;
        m_first->prev = last->prev;
    }
    --m_count;
    PointPool::Get().Give(last);
}

void IVSectionPolyline::Clear() {
    while (m_first) RemoveLast();
}

void IVSection::SetPlane(const float point[3], const float normal[3]) {
    for (int k = 0; k < 3; ++k) {
        m_point[k] = point[k];
        m_normal[k] = normal[k];
    }
}

void IVSection::GetBoundingBox(float box[6]) {
    IVObject* input = MDynCast<IVObject>(GetInput(0));
    if (input && input->Mesh())
        input->GetBoundingBox(box);
    else
        SetEmptyBox(box, 3);
}

MDynPtr<MDynBase> IVSection::CreateParameters() { return CreateObject("IVParSection"); }

void IVSection::Transform(const IVTransform& m) {
    float p[3], n[3];
    m.Apply(m_point, p);
    m.ApplyLinear(m_normal, n);
    SetPlane(p, n);
    if (m_mesh) UpdateSection();
}

void IVSection::SetSource(MDependency* object) {
    ClearInputs();
    AddInput(object);
}

void IVSection::UpdateSection() {
    m_result.clear();
    IVObject* input = MDynCast<IVObject>(GetInput(0));
    m_mesh = input ? input->Mesh() : nullptr;
    for (int k = 0; k < 3; ++k) m_planeNormal[k] = m_normal[k];
    m_planeOffset = m_normal[0] * m_point[0] + m_normal[1] * m_point[1] + m_normal[2] * m_point[2];
    if (m_mesh) Cut();
}

double IVSection::Distance(MStlVertexRef ref) const {
    const MStlVertex& v = m_mesh->Vertex(ref);
    return (double(v.z) * m_planeNormal[2] + double(v.y) * m_planeNormal[1] +
            double(v.x) * m_planeNormal[0]) -
           m_planeOffset;
}

uint8_t IVSection::Side(MStlVertexRef v) const { return m_mesh->Vertex(v).border; }

IVSection::Crossing IVSection::Cross(MStlVertexRef pRef, MStlVertexRef qRef) const {
    const MStlVertex& p = m_mesh->Vertex(pRef);
    const MStlVertex& q = m_mesh->Vertex(qRef);
    const float dp = static_cast<float>(Distance(pRef));
    const float dq = static_cast<float>(Distance(qRef));
    // Interpolate from the end that lies below, so that the same edge gives the same point
    // whichever way round it is walked.
    const MStlVertex& base = dp >= dq ? q : p;
    const MStlVertex& tip = dp >= dq ? p : q;
    const float t = dp >= dq ? dq / (dq - dp) : dp / (dp - dq);
    auto at = [t](int32_t from, int32_t to) {
        return static_cast<float>(static_cast<float>(to - from) * t + static_cast<float>(from));
    };
    return {at(base.x, tip.x), at(base.y, tip.y), at(base.z, tip.z)};
}

IVSection::Step IVSection::Neighbour(MStlVertexRef e0, MStlVertexRef e1) const {
    Step found;
    int matches = 0;
    for (MStlFacetRef f : m_mesh->Incident(e0)) {
        const MStlFacet& facet = m_mesh->Facet(f);
        if (facet.visited) continue;
        for (int k = 0; k < 3; ++k) {
            if (facet.v[k] == e0 && facet.v[(k + 1) % 3] == e1) {
                found = {f, facet.v[(k + 2) % 3]};
                ++matches;
                break;
            }
        }
    }
    return matches == 1 ? found : Step{};
}

void IVSection::Cut() {
    MStlBase& mesh = *m_mesh;
    if (!mesh.VertexLinks()) mesh.SetVertexLinks(true);
    mesh.ForEachFacet([](MStlFacetRef, MStlFacet& f) { f.visited = 0; });
    // A vertex on the plane counts as above it.
    mesh.ForEachVertex([this](MStlVertexRef ref, MStlVertex& v) {
        v.border = Distance(ref) < 0 ? kBelow : kAbove;
    });
    const uint32_t slots = mesh.FacetSlots();
    for (MStlFacetRef f = 0; f < slots; ++f)
        if (mesh.IsFacet(f) && !mesh.Facet(f).visited) WalkFrom(f);
}

void IVSection::WalkFrom(MStlFacetRef f) {
    MStlBase& mesh = *m_mesh;
    const MStlVertexRef* v = mesh.Facet(f).v;
    int i = 0;
    while (i < 3 && Side(v[i]) == Side(v[(i + 1) % 3])) ++i;
    if (i == 3) return;
    const MStlVertexRef a = v[i], b = v[(i + 1) % 3];
    MStlVertexRef w = v[(i + 2) % 3];
    MStlVertexRef e0 = a, e1 = b;
    // Keeps e0 on a's side and e1 on b's: w replaces the end on its own side.
    auto advance = [&](MStlVertexRef corner) {
        if (Side(corner) != Side(e0))
            e1 = corner;
        else if (Side(corner) != Side(e1))
            e0 = corner;
    };

    m_result.emplace_back();
    IVSectionPolyline& line = m_result.back();
    const Crossing start = Cross(a, b);
    line.Append(start.x, start.y, start.z);
    mesh.Facet(f).visited = 1;
    MStlFacetRef current = f;

    // Forward, until the walk comes back to the start edge or leaves the surface.
    while (w != kNoRef && !line.Closed()) {
        advance(w);
        const Crossing x = Cross(e0, e1);
        if (e0 == a && e1 == b)
            line.SetClosed(true);
        else if (!x.SamePlace(line.Last()))
            line.Append(x.x, x.y, x.z);
        mesh.Facet(current).visited = 1;
        const Step next = Neighbour(e0, e1);
        current = next.facet;
        w = next.corner;
    }

    if (line.Closed()) {
        while (line.Count() > 0 && line.Last()->SamePlace(*line.First())) line.RemoveLast();
        if (line.Count() == 0) m_result.pop_back();
        return;
    }

    // Backward from the start edge, for the part of an open cut that lies before it.
    e0 = b;
    e1 = a;
    Step next = Neighbour(b, a);
    current = next.facet;
    w = next.corner;
    while (w != kNoRef) {
        advance(w);
        const Crossing x = Cross(e0, e1);
        if (!x.SamePlace(line.First())) line.Prepend(x.x, x.y, x.z);
        mesh.Facet(current).visited = 1;
        next = Neighbour(e0, e1);
        current = next.facet;
        w = next.corner;
    }
}

bool IVSection::WriteData(MFile& stream) {
    return WriteFloats(stream, m_point, 3) && WriteFloats(stream, m_normal, 3);
}

bool IVSection::ReadData(MFile& stream, const MChunkHeader& data) {
    float v[6];
    if (data.Length() < kPayload) return false;
    if (!ReadFloats(stream, v, 6)) return false;
    SetPlane(v, v + 3);
    return true;
}
