/*
 * Turns numbered file vertices and polygons into a welded mesh, and holds the whole-file read and
 * the refusals that the readers share. File vertices first collect as grid points; a polygon then
 * brings the ones it names into the mesh, with a table from file vertex to mesh vertex so that
 * each enters once. The constructor or Restart must name the mesh before facets are reserved or
 * added, and Finish closes it.
 */
#include "MMeshBuilder.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "mesh/MStlBase.h"
#include "mesh/MStlTypes.h"

namespace mesh::detail {

Status CoordinateBeyondGrid(double value, const std::string& where) {
    char number[64];
    // A moderate value prints in plain digits, 300000 and not 3e+05, while one such as 1e300 would
    // overrun the 64 characters in fixed form. NaN fails the comparison and takes the scientific
    // form.
    const std::chars_format form =
        std::fabs(value) < 1e15 ? std::chars_format::fixed : std::chars_format::scientific;
    const std::to_chars_result r = std::to_chars(number, number + sizeof number, value, form);
    const std::string what = "coordinate " + std::string(number, r.ptr) + " of " + where;
    if (std::isnan(value)) return Status::InvalidArgument(what + " is not a number");
    char range[64];
    std::snprintf(range, sizeof range, "%.4f to %.4f", GridToStl(INT32_MIN), GridToStl(INT32_MAX));
    return Status::InvalidArgument(what + " is beyond the grid's range of " + range + " units");
}

Status AllFacetsDegenerate(uint32_t records, uint32_t kept) {
    // A repeat is dropped only beside an earlier copy, so none kept means that the records
    // collapsed. A file with no records passes.
    if (records == 0 || kept != 0) return Status::Ok();
    const std::string grid = "the 1/" + std::to_string(StlGridScale) + " grid";
    if (records == 1)
        return Status::InvalidArgument("the file's only facet is degenerate on " + grid +
                                       " (two corners on one grid point)");
    return Status::InvalidArgument("all " + std::to_string(records) + " facets are degenerate on " +
                                   grid + " (each has two corners on one grid point)");
}

Status ReadWholeFile(const std::string& path, std::vector<char>* bytes) {
    errno = 0;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        // The stream need not set errno when it fails, so a zero left from the reset above becomes
        // EIO.
        const int e = errno ? errno : EIO;
        const std::string why = "cannot open: " + std::string(std::strerror(e));
        return e == ENOENT ? Status::NotFound(why) : Status::IoError(why);
    }
    const std::streamoff size = in.tellg();
    if (size < 0) return Status::IoError("cannot read the file");
    bytes->resize(size_t(size));
    in.seekg(0);
    if (!in.read(bytes->data(), size)) return Status::IoError("cannot read the file");
    return Status::Ok();
}

bool MIndexedMeshBuilder::AddVertex(double x, double y, double z, double* refused) {
    for (const double v : {x, y, z})
        if (!StlFitsGrid(v)) {
            *refused = v;
            return false;
        }
    m_grid.push_back({StlToGrid(x), StlToGrid(y), StlToGrid(z)});
    return true;
}

void MIndexedMeshBuilder::Restart(MStlBase& mesh) {
    // References into the last mesh mean nothing in the next one. The grid points stay, and with
    // them the file's numbering.
    for (const uint32_t k : m_used) m_ref[k] = kNoRef;
    m_used.clear();
    m_info = {};
    m_mesh = &mesh;
}

void MIndexedMeshBuilder::ReserveFacets(uint64_t n) {
    const uint64_t facets = std::min<uint64_t>(n, UINT32_MAX);
    m_mesh->ReservePool(uint32_t(facets));
    // A closed mesh has half as many vertices as facets; more are made room for as they come.
    m_mesh->ReserveVertices(uint32_t(std::min<uint64_t>(m_grid.size(), facets / 2 + 3)));
}

void MIndexedMeshBuilder::AddPolygon(const uint32_t* corners, size_t count) {
    if (count < 3) return;
    if (m_ref.size() < m_grid.size()) m_ref.resize(m_grid.size(), kNoRef);
    const auto vertex = [&](uint32_t k) {
        uint32_t& ref = m_ref[k];
        if (ref == kNoRef) {
            const GridPoint& p = m_grid[k];
            m_mesh->Box().Widen(p.x, p.y, p.z);
            ref = m_mesh->AddVertex(p.x, p.y, p.z, false);
            m_used.push_back(k);
        }
        return ref;
    };
    // Corners 0 1 2 3 give the triangles 0 1 2 and 0 2 3, so a polygon makes count - 2 records.
    for (size_t i = 1; i + 1 < count; ++i) {
        ++m_info.records;
        // Corners in file order, so that vertices enter the mesh as an STL file's would.
        const MStlVertexRef a = vertex(corners[0]);
        const MStlVertexRef b = vertex(corners[i]);
        const MStlVertexRef c = vertex(corners[i + 1]);
        const MStlFacetRef f = m_mesh->AddFacet(a, b, c, 0);
        if (f == kNoRef) {
            ++m_info.collapsed;
            continue;
        }
        m_mesh->ComputeNormal(f);
        // The new facet is already in the mesh when its repeat is looked for, so it is taken out
        // again and the earlier one stays.
        if (m_mesh->FindDuplicate(f) != kNoRef) {
            m_mesh->DeleteFacet(f);
            ++m_info.repeated;
        }
    }
}

Status MIndexedMeshBuilder::Finish(MMeshReadInfo* info) {
    m_mesh->TrimVertexArrays();
    m_mesh->Compact();
    m_mesh->Refresh(0xFFFFFFFFu);
    m_mesh->Changed(1);
    // The counts go out before the verdict, so a refused mesh still reports them.
    if (info) *info = m_info;
    return AllFacetsDegenerate(m_info.records, m_mesh->FacetCount());
}

}  // namespace mesh::detail
