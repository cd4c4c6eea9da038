// The figures of a part that only its mesh knows: vertices, shells, open edges.

#include "archive/PartFigures.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "archive/CVnxArchive.h"
#include "archive/MNumberFormat.h"
#include "docmodel/IVSTLData.h"
#include "docmodel/MDynClass.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlTypes.h"

namespace {

// Facets joined by union-find, with path halving: the shells.
class Shells {
public:
    explicit Shells(size_t count) : m_parent(count) {
        std::iota(m_parent.begin(), m_parent.end(), uint32_t{0});
    }
    uint32_t Root(uint32_t i) {
        while (m_parent[i] != i) i = m_parent[i] = m_parent[m_parent[i]];
        return i;
    }
    void Join(uint32_t a, uint32_t b) {
        a = Root(a);
        b = Root(b);
        if (a != b) m_parent[std::max(a, b)] = std::min(a, b);
    }
    uint32_t Count() {
        uint32_t roots = 0;
        for (uint32_t i = 0; i < m_parent.size(); ++i) roots += Root(i) == i;
        return roots;
    }

private:
    std::vector<uint32_t> m_parent;
};

// Counts the facets at each edge through a table of the facets at each vertex of our own, so
// that the mesh (shared with the part) is only read: its own vertex links may be switched off.
void MeasureEdges(const MStlBase& mesh, PartFigures* figures) {
    std::vector<MStlVertexRef> corners;  // three per facet, facets numbered without holes
    corners.reserve(size_t(mesh.FacetCount()) * 3);
    mesh.ForEachFacet([&](MStlFacetRef, const MStlFacet& f) {
        corners.insert(corners.end(), {f.v[0], f.v[1], f.v[2]});
    });
    const size_t facets = corners.size() / 3;
    const size_t vertices = mesh.VertexCount();
    std::vector<uint32_t> start(vertices + 1, 0);
    for (MStlVertexRef v : corners) ++start[v + 1];
    std::partial_sum(start.begin(), start.end(), start.begin());
    std::vector<uint32_t> at(corners.size());
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (size_t c = 0; c < corners.size(); ++c) at[fill[corners[c]]++] = uint32_t(c / 3);

    Shells shells(facets);
    const auto has = [&](uint32_t facet, MStlVertexRef v) {
        const MStlVertexRef* p = &corners[size_t(facet) * 3];
        return p[0] == v || p[1] == v || p[2] == v;
    };
    for (uint32_t f = 0; f < facets; ++f) {
        for (int e = 0; e < 3; ++e) {
            const MStlVertexRef a = corners[size_t(f) * 3 + size_t(e)];
            const MStlVertexRef b = corners[size_t(f) * 3 + size_t((e + 1) % 3)];
            uint32_t sharing = 0;
            bool first = true;  // f is the lowest facet at this edge: it counts the edge
            for (uint32_t k = start[a]; k < start[a + 1]; ++k) {
                const uint32_t g = at[k];
                if (!has(g, b)) continue;
                ++sharing;
                if (g < f) first = false;
                if (g != f) shells.Join(f, g);
            }
            if (sharing == 1) ++figures->openEdges;
            if (sharing > 2 && first) ++figures->nonManifoldEdges;
        }
    }
    figures->shells = shells.Count();
}

}  // namespace

Status MeasurePart(IVSTLData& mesh, const PartEntry& entry, PartFigures* figures) {
    *figures = PartFigures{};
    const bool wasLoaded = mesh.IsLoaded();
    if (!mesh.LoadMesh()) return mesh.LastStatus();
    const MStlBase& store = mesh.MeshStore();
    figures->triangles = store.FacetCount();
    figures->vertices = store.VertexCount();
    // From the corners themselves: the mesh's own box may wait to be brought up to date.
    MStlBox box;
    store.ForEachFacet([&](MStlFacetRef, const MStlFacet& f) {
        for (MStlVertexRef v : f.v) {
            const MStlVertex& p = store.Vertex(v);
            box.Widen(p.x, p.y, p.z);
        }
    });
    if (store.FacetCount() > 0) {
        const double grid = StlGridScale;
        figures->size[0] = (double(box.maxX) - box.minX) / grid;
        figures->size[1] = (double(box.maxY) - box.minY) / grid;
        figures->size[2] = (double(box.maxZ) - box.minZ) / grid;
    }
    figures->volume = store.Volume();
    figures->area = store.SurfaceArea();
    MeasureEdges(store, figures);
    figures->binarySize = entry.size;
    figures->packed = entry.packed;
    figures->ratio = entry.ratio;
    if (!wasLoaded) mesh.UnloadMesh();
    return Status::Ok();
}

Status MeasurePart(CVnxArchive& model, std::string_view name, PartFigures* figures) {
    const int entry = model.FindPart(name);
    const int object = model.FindMeshObject(name);
    IVSTLData* mesh =
        object < 0 ? nullptr : MDynCast<IVSTLData>(model.DataObjects()[size_t(object)].Get());
    if (entry < 0 || !mesh) return Status::NotFound("no part of this name in the archive");
    return MeasurePart(*mesh, model.Parts()[size_t(entry)], figures);
}

std::string FormatFigure(double value, int decimals) {
    std::string text = FormatGroupedNumber(value, decimals);
    if (text.find('.') == std::string::npos) return text;
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text == "-0" ? "0" : text;
}
