#pragma once

#include <cstdint>

#include "foundation/MLargePages.h"
#include "mesh/MStlTypes.h"

class MStlBase;

namespace mesh::detail {

// Half-edges are numbered 3 * facet + corner: half-edge 3f + i runs from corner i of facet f
// to corner i + 1 (mod 3).
inline constexpr uint32_t HalfEdge(MStlFacetRef f, uint32_t corner) { return 3 * f + corner; }
inline constexpr MStlFacetRef FacetOf(uint32_t halfEdge) { return halfEdge / 3; }
inline constexpr uint32_t NextInFacet(uint32_t halfEdge) {
    return halfEdge % 3 == 2 ? halfEdge - 2 : halfEdge + 1;
}

// Whether the table pays for a walk of `mesh`: every half-edge has a number below kNoRef,
// and the mesh has two threads or more to build it on. On one thread building it costs about
// what searching the links at every gate does, and the table's memory traffic comes on top.
bool AcrossTablePays(const MStlBase& mesh);

// The look across every edge of a mesh at once.
struct MStlAcrossTable {
    // For every half-edge a -> b of the linked facets: the half-edge b -> a of the one facet
    // that runs through the edge that way, or kNoRef when no facet or more than one does (an
    // edge of three or more facets is a border, as for the border machine). Holes in the
    // facet storage get kNoRef.
    LargePageVector<uint32_t> across;
    // Per vertex: its number of linked facets, or 255 for 255 and more.
    LargePageVector<uint8_t> degree;
};

// Builds the table of `mesh` from its links on mesh.Threads() threads (1: the calling thread
// alone, 0: the calling context's pool); the table is the same whatever the number.
// The same pass clears the border count of every vertex and the visited mark of every facet
// in the list, as ClearMarks does (a walk starts from them; holes keep theirs).
// Requires: links on, 3 * FacetSlots() below kNoRef (as AcrossTablePays checks).
void BuildAcrossTable(MStlBase& mesh, MStlAcrossTable& table);

}  // namespace mesh::detail
