#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trivault/Status.h"

// libtrivault: reading and changing VNX archives of triangle meshes from a program.
//
// Every part's mesh is welded on a grid of 1/10000 of a file unit: a vertex in file units is
// its grid coordinates divided by kGridScale. Reading a part gives back exactly the welded
// mesh that was added.
namespace trivault {

// Grid units per file unit.
inline constexpr int32_t kGridScale = 10000;

// The library's version, "major.minor.patch.build".
const char* Version();

// A part's figures, in file units.
struct PartInfo {
    std::string name;
    uint32_t triangles = 0;
    uint32_t vertices = 0;
    // The bounding box of the mesh's vertices; all zero for an empty mesh.
    double min[3] = {0.0, 0.0, 0.0};
    double max[3] = {0.0, 0.0, 0.0};
    double volume = 0.0;  // enclosed volume, cubic file units
    double area = 0.0;    // surface area, square file units
    // Bytes the part's coded mesh takes in the archive; before the first save, an estimate.
    int64_t packedSize = 0;
};

// A mesh as arrays: x, y, z of every vertex one after the other, and three vertex indices
// (counter-clockwise seen from outside) per facet. `Coordinate` is double for file units and
// int32_t for grid units.
template <typename Coordinate>
struct MeshArrays {
    std::vector<Coordinate> vertices;  // 3 x vertex count
    std::vector<uint32_t> faces;       // 3 x facet count

    size_t VertexCount() const { return vertices.size() / 3; }
    size_t FaceCount() const { return faces.size() / 3; }
};
using Mesh = MeshArrays<double>;
using GridMesh = MeshArrays<int32_t>;

// One archive file in memory. Changes are made in memory and written by Save. One thread at a
// time may use an archive; separate archives may be used on separate threads at once.
class Archive {
public:
    Archive();
    ~Archive();
    Archive(Archive&&) noexcept;
    Archive& operator=(Archive&&) noexcept;
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // Reads the archive at `path` (a name ending in ".vnx"), replacing what this object held.
    // With `create`, a file that does not exist gives an empty archive that the first Save
    // writes. NotFound when there is no such file (and not `create`), Corrupt when it is
    // damaged or not an archive, IoError when it cannot be read; the object is then empty.
    Status Open(const std::string& path, bool create = false);
    const std::string& Path() const;
    // Whether a change was made since the archive was opened or saved.
    bool Modified() const;

    // The parts in the order the program lists them (as stored; parts added since, sorted by
    // name among them). Figures that need the decoded mesh (vertices, box) are found
    // once per part, decoding each part on the first call.
    Status Parts(std::vector<PartInfo>* parts) const;
    // The figures of one part (compared without case): NotFound without one.
    Status Part(std::string_view name, PartInfo* part) const;
    std::vector<std::string> PartNames() const;
    bool HasPart(std::string_view name) const;  // compared without case

    // The mesh of the part named `name` (compared without case): NotFound without one,
    // Corrupt when its mesh does not decode.
    Status ReadMesh(std::string_view name, Mesh* mesh) const;
    Status ReadMesh(std::string_view name, GridMesh* mesh) const;

    // Adds a mesh file as a new part named after the file (made unique: "gear (2)"), in the
    // formats the program imports. `added`, when given, gets the part's name.
    Status AddFile(const std::string& path, std::string* added = nullptr);
    // Adds a mesh from arrays as a new part named `name` (made unique). Vertices are welded on
    // the grid (so two vertices closer than 1/20000 become one), facets that lose a corner by
    // it or repeat an earlier facet are left out. InvalidArgument for an empty name, a vertex
    // index beyond the vertices, a coordinate that is not a number or lies beyond the grid's
    // range, or arrays whose lengths are not multiples of 3; the archive is then unchanged.
    Status AddMesh(const std::string& name, std::span<const double> vertices,
                   std::span<const uint32_t> faces, std::string* added = nullptr);
    Status AddMesh(const std::string& name, std::span<const int32_t> gridVertices,
                   std::span<const uint32_t> faces, std::string* added = nullptr);
    // Takes the part out: NotFound without one.
    Status Remove(std::string_view name);
    // Gives the part named `from` the name `to`: NotFound without it, InvalidArgument for a
    // name that is empty, holds a control character or is another part's.
    Status Rename(std::string_view from, const std::string& to);

    // Writes the archive to its path. The file is replaced only once the new one is complete
    // (a failed save leaves it as it was), under the writer lock that every program of ours
    // takes, waiting while another holds it. Busy when another program replaced the file
    // since it was opened or last saved: nothing is written, and the changes stay here.
    Status Save();

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

}  // namespace trivault
