// The facet across each half-edge, found once for the whole mesh. Each half-edge a -> b is
// settled at its head b: the facets that could lie across it run b -> a, so they are linked
// to b and their corner after b is a. A vertex's facets are gathered once into a small list
// of (corner after, corner before), which then answers every half-edge ending there; a vertex
// of very many facets (the centre of a fan) is sorted instead of searched, so that no mesh
// costs more than n log n.

#include "MStlAcrossTable.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <bit>
#include <optional>
#include <span>

#include "mesh/MStlBase.h"

namespace mesh::detail {

namespace {

// One facet at the vertex being settled: the corner after the vertex and the half-edge to
// it, the corner before the vertex and the half-edge from it.
struct Around {
    MStlVertexRef next;
    uint32_t out;
    MStlVertexRef prev;
    uint32_t in;
};

// Above this many facets a vertex's list is sorted rather than searched pairwise.
constexpr size_t kSearchedAtMost = 32;

// `spill` and `byNext` are the room of a vertex of many facets, kept from one to the next.
void SettleVertex(MStlBase& mesh, MStlVertexRef b, std::vector<Around>& spill,
                  std::vector<Around>& byNext, uint32_t* table, uint8_t* degree) {
    const std::span<const MStlFacetRef> incident = mesh.Incident(b);
    const size_t n = incident.size();
    mesh.Vertex(b).border = 0;
    degree[b] = uint8_t(std::min<size_t>(n, 255));
    Around local[kSearchedAtMost];
    MStlVertexRef nexts[kSearchedAtMost];
    if (n > kSearchedAtMost) spill.resize(n);
    Around* around = n > kSearchedAtMost ? spill.data() : local;
    for (size_t k = 0; k < n; ++k) {
        const MStlFacetRef f = incident[k];
        MStlFacet& r = mesh.Facet(f);
        // Without branches: which corner a vertex is of its facets follows no pattern.
        const uint32_t i = uint32_t(r.v[1] == b) + 2 * uint32_t(r.v[2] == b);
        if (i == 0) r.visited = 0;  // each facet once, at its first corner
        const uint32_t after = i == 2 ? 0 : i + 1;
        const uint32_t before = i == 0 ? 2 : i - 1;
        around[k] = {r.v[after], HalfEdge(f, i), r.v[before], HalfEdge(f, before)};
        if (k < kSearchedAtMost) nexts[k] = r.v[after];
    }
    if (n <= kSearchedAtMost) {
        for (size_t g = 0; g < n; ++g) {
            const MStlVertexRef a = around[g].prev;
            uint32_t matches = 0;  // bit h: facet h runs b -> a
            for (size_t h = 0; h < n; ++h) matches |= uint32_t(nexts[h] == a) << h;
            const bool one = matches != 0 && (matches & (matches - 1)) == 0;
            table[around[g].in] = one ? around[std::countr_zero(matches)].out : kNoRef;
        }
        return;
    }
    // Sorted by the corner after b, the candidates across a -> b are one run.
    byNext.assign(spill.begin(), spill.end());
    std::sort(byNext.begin(), byNext.end(),
              [](const Around& x, const Around& y) { return x.next < y.next; });
    for (const Around& e : spill) {
        const auto first =
            std::lower_bound(byNext.begin(), byNext.end(), e.prev,
                             [](const Around& x, MStlVertexRef a) { return x.next < a; });
        const bool one = first != byNext.end() && first->next == e.prev &&
                         (first + 1 == byNext.end() || (first + 1)->next != e.prev);
        table[e.in] = one ? first->out : kNoRef;
    }
}

}  // namespace

bool AcrossTablePays(const MStlBase& mesh) {
    const int threads = mesh.Threads();
    const int usable = threads == 0 ? tbb::this_task_arena::max_concurrency() : threads;
    return usable >= 2 && uint64_t(mesh.FacetSlots()) * 3 < uint64_t(kNoRef);
}

void BuildAcrossTable(MStlBase& mesh, MStlAcrossTable& table) {
    const size_t halfEdges = size_t(mesh.FacetSlots()) * 3;
    const uint32_t vertices = mesh.VertexCount();
    // Every half-edge of a facet in the list is written below; only holes need filling first.
    table.across.resize(halfEdges);
    if (mesh.FacetCount() != mesh.FacetSlots())
        std::fill(table.across.begin(), table.across.end(), kNoRef);
    table.degree.resize(vertices);
    if (vertices == 0) return;
    (void)mesh.Incident(0);  // places the links, once, before any thread reads them
    uint32_t* across = table.across.data();
    uint8_t* degree = table.degree.data();
    const auto settle = [&](uint32_t first, uint32_t end) {
        std::vector<Around> spill, byNext;
        for (MStlVertexRef v = first; v < end; ++v)
            SettleVertex(mesh, v, spill, byNext, across, degree);
    };
    const int threads = mesh.Threads();
    if (threads == 1) {
        settle(0, vertices);
        return;
    }
    const auto run = [&] {
        tbb::parallel_for(
            tbb::blocked_range<uint32_t>(0, vertices, 4096),
            [&](const tbb::blocked_range<uint32_t>& r) { settle(r.begin(), r.end()); });
    };
    if (threads > 1)
        tbb::task_arena(threads).execute(run);
    else
        run();
}

}  // namespace mesh::detail
