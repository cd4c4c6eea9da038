#pragma once

#include <cmath>
#include <cstdint>
#include <utility>

// Grid units per STL file unit: every coordinate is held as round(10000 * file value).
inline constexpr int32_t StlGridScale = 10000;
// Grid length of one file unit; the maximum given to an empty axis of a bounding box.
inline constexpr int32_t StlUnitLength = 10000;

// References to the vertex and facet records of one MStlBase (indices into its storage).
using MStlVertexRef = uint32_t;
using MStlFacetRef = uint32_t;
inline constexpr uint32_t kNoRef = 0xFFFFFFFFu;

// File value to grid value: 10000 * f in double precision, halves rounded away from zero.
// NaN, infinities and products outside the signed 32-bit range give INT32_MIN, which is what
// the x86 float-to-integer conversion produces; written out because a plain cast would be
// undefined.
inline int32_t StlToGrid(double fileValue) {
    double g = fileValue * StlGridScale;
    g = g >= 0.0 ? g + 0.5 : g - 0.5;
    if (!(g > -2147483649.0 && g < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(g);  // truncates toward zero
}

// Whether StlToGrid gives the value's own grid position: false for NaN, infinities and
// products outside the signed 32-bit range, the values StlToGrid maps to INT32_MIN. Readers
// that import a file refuse such values, since every one of them would weld into one point.
inline bool StlFitsGrid(double fileValue) {
    double g = fileValue * StlGridScale;
    g = g >= 0.0 ? g + 0.5 : g - 0.5;
    return g > -2147483649.0 && g < 2147483648.0;
}

inline double GridToStl(int32_t g) { return static_cast<double>(g) / StlGridScale; }

struct MStlPoint {
    int32_t x = 0, y = 0, z = 0;
    bool operator==(const MStlPoint&) const = default;
};

// Six grid values; an empty box holds INT32_MAX minima and INT32_MIN maxima.
struct MStlBox {
    int32_t minX = INT32_MAX, maxX = INT32_MIN;
    int32_t minY = INT32_MAX, maxY = INT32_MIN;
    int32_t minZ = INT32_MAX, maxZ = INT32_MIN;

    void SetEmpty() { *this = MStlBox{}; }
    // Maximum first, then minimum, on each axis (two independent comparisons).
    void Widen(int32_t x, int32_t y, int32_t z) {
        if (x > maxX) maxX = x;
        if (x < minX) minX = x;
        if (y > maxY) maxY = y;
        if (y < minY) minY = y;
        if (z > maxZ) maxZ = z;
        if (z < minZ) minZ = z;
    }
    bool operator==(const MStlBox&) const = default;
};

// One vertex. `border` is the border machine's count of the border points that carry the
// vertex (also used as a mark by other walks); bits 6 and 7 of `flags` are cleared whenever
// the vertex gains a facet. Where its incident facets are listed the mesh keeps apart, and
// only while they are (16 bytes a vertex: half of a closed mesh's records are vertices).
struct MStlVertex {
    int32_t x, y, z;
    uint8_t serial;
    uint8_t border;
    uint8_t flags;
    uint8_t linkState;  // internal: how the incident array's capacity is known

    MStlPoint Point() const { return {x, y, z}; }
};

// One triangle: the corner order gives the orientation (counter-clockwise seen from the side
// the normal points to, for computed normals).
struct MStlFacet {
    float normal[3];
    MStlVertexRef v[3];
    uint8_t flag;      // free for callers, 0 when created
    uint8_t visited;   // set by the border machine
    uint8_t selected;  // selected when 1..127
    uint8_t flags;     // low four bits cleared when the record is initialised

    bool IsSelected() const { return selected >= 1 && selected <= 127; }
};

namespace mesh::detail {
// Empties a vector and gives its storage back; `v = {}` would keep the capacity.
template <class V>
void FreeVector(V& v) {
    V().swap(v);
}
}  // namespace mesh::detail
