#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Status.h"

// Deterministic test meshes for the benchmarks and the mesh tool. They are made here, not by
// the code under test, so a fault in the writers cannot hide a fault in the readers.
namespace bench {

// An indexed triangle mesh as generated: corners in double precision, facets as corner
// indices in their winding order (counter-clockwise seen from outside).
struct GenMesh {
    std::vector<std::array<double, 3>> vertices;
    std::vector<std::array<uint32_t, 3>> facets;
};

// The jitter seed of the shared corpus's generated torus.
inline constexpr uint32_t kJitterSeed = 20240601;

// A torus around the Z axis: nu x nv quads, each split into two facets, so 2 * nu * nv facets
// and nu * nv vertices. With `jitter`, every vertex's minor radius moves by a seeded uniform
// amount in [-jitter, jitter] (Mersenne Twister seeded as Python's random.seed(seed), so the
// corpus generator's torus comes out the same). Requires: nu >= 3, nv >= 3.
GenMesh MakeTorus(double major, double minor, uint32_t nu, uint32_t nv, double jitter = 0.0,
                  uint32_t seed = kJitterSeed);

// A UV sphere: `rings` latitude rings between two poles, closed by triangle fans; 2 *
// segments * rings facets. Requires: segments >= 3, rings >= 1.
GenMesh MakeSphere(double radius, uint32_t segments, uint32_t rings);

// A CAD-like part: a spur gear of `teeth` teeth (root radius 38, tip radius 42 around the Z
// axis, 20 high) whose outline has `points` corners; each flank is one long quad split in
// two (20 long, a fraction of a unit wide) and each face a fan from its centre (long thin
// triangles of up to 42 units), as CAD tessellators write prismatic parts: 4 * points facets
// and 2 * points + 2 vertices. Requires: points >= 3.
GenMesh MakeGearPart(uint32_t points, uint32_t teeth = 60);

// Binary STL: an 80-byte header holding `name` (space padded), the facet count, and one
// 50-byte record per facet: the unit normal computed from the double corners, the corners as
// float32, a zero attribute word. Every facet that uses a vertex gets the same float bits.
Status WriteBinaryStl(const std::string& path, std::string_view name, const GenMesh& mesh);

// ASCII STL with the layout most exporters use ("solid", facets indented by 2, loops by 4,
// vertices by 6, LF line ends), every number as "%.6e". Corners go through float32 first and
// normals are computed from those, so the text matches what a binary export would hold.
Status WriteAsciiStl(const std::string& path, std::string_view name, const GenMesh& mesh);

// The shared corpus's generated meshes, rebuilt with the same parameters: "sphere_1m",
// "torus_2m" (binary) and "torus_200k_ascii" (ASCII). Only the header text differs from the
// corpus generator's files. Besides those, binary STL of the three shapes at 100k, 1M and 2M
// triangles: "sphere_100k", "sphere_2m", "torus_100k", "torus_1m", "part_100k", "part_1m",
// "part_2m" (the tori are jittered as torus_2m is); and spheres of 1,000, 200,000 and
// 10,000,000 triangles for the batch and scale figures: "sphere_1k", "sphere_200k",
// "sphere_10m". InvalidArgument for another name.
Status WriteNamedMesh(std::string_view name, const std::string& path);
// The names WriteNamedMesh knows.
std::vector<std::string> NamedMeshes();

enum class StlForm { Binary, Ascii };

struct BenchFile {
    std::string path;
    uint64_t bytes = 0;
    uint32_t triangles = 0;
};

// The benchmark input of `triangles` facets (100000, 200000, 1000000 or 2000000): the jittered
// torus of torus_2m (R 60, r 20) at a grid that gives that count. It is written on first use
// into a temporary folder of this process, which is removed when the process ends; later calls
// return the same file. Null when the count has no grid or the file cannot be written (`why`
// says which).
const BenchFile* TorusFile(uint32_t triangles, StlForm form, std::string* why);

}  // namespace bench
