#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Status.h"
#include "mesh/MMeshFormat.h"

class MStlBase;

namespace mesh::detail {

// Builds a welded mesh from an indexed file (a vertex list, then polygons that name its
// vertices) the way the STL readers build one from facets: every corner on the 1/10000 grid,
// equal grid points one vertex, a triangle with two corners on one grid point left out, one
// that repeats an earlier facet's corners in the same cyclic order left out, the normal
// computed from the corners. A polygon becomes the fan of triangles from its first corner.
// Vertices enter the mesh when a facet first uses them, so that a file holds the same mesh
// as the STL file of its triangles.
class MIndexedMeshBuilder {
public:
    MIndexedMeshBuilder() = default;
    explicit MIndexedMeshBuilder(MStlBase& mesh) : m_mesh(&mesh) {}
    // Starts another mesh from the same file vertices (a file of several parts): the facets
    // added from now on go to `mesh`, at the cost of the vertices the last one used.
    void Restart(MStlBase& mesh);

    // Adds a file vertex (numbered from 0 in the order added); false, with the coordinate in
    // `refused`, when the grid cannot hold one of them (see CoordinateBeyondGrid).
    bool AddVertex(double x, double y, double z, double* refused);
    uint64_t VertexCount() const { return m_grid.size(); }
    // Room for n more file vertices (n checked by the caller against the file's size).
    void ReserveVertices(uint64_t n) { m_grid.reserve(m_grid.size() + n); }
    // Room in the mesh for n more facets and their vertices (at most the file's), so that a
    // big file's mesh does not grow by doubling; n is checked by the caller against the file.
    void ReserveFacets(uint64_t n);
    // Adds the fan of a polygon of file vertex numbers (each below VertexCount(), checked by
    // the caller); fewer than three corners add nothing.
    void AddPolygon(const uint32_t* corners, size_t count);
    // Ends the mesh: compacted and measured; InvalidArgument when the file held facets for it
    // and every one was degenerate on the grid. `info` gets the counts.
    Status Finish(MMeshReadInfo* info);

private:
    struct GridPoint {
        int32_t x, y, z;
    };
    MStlBase* m_mesh = nullptr;
    std::vector<GridPoint> m_grid;
    std::vector<uint32_t> m_ref;   // file vertex -> mesh vertex, kNoRef until used
    std::vector<uint32_t> m_used;  // the file vertices with a reference, for Restart
    MMeshReadInfo m_info;
};

// Refusal of a file coordinate that the grid cannot hold; `where` names its place.
Status CoordinateBeyondGrid(double value, const std::string& where);

// Whether the mesh lost every facet the file held, as a refusal (else Ok).
Status AllFacetsDegenerate(uint32_t records, uint32_t kept);

// The file's bytes; NotFound/IoError naming why it cannot be read.
Status ReadWholeFile(const std::string& path, std::vector<char>* bytes);

}  // namespace mesh::detail
